// Files for tests: contents held in memory under their names.
#pragma once

#include "platform/platform.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fakes {

class ScriptedFiles : public platform::Files {
  public:
    int closes = 0; // close calls, to check that every opened file is closed

    void add(const std::string& name, const std::string& bytes) { files_[name] = {bytes, false}; }
    // A file that opens but cannot be read, as a directory does.
    void add_unreadable(const std::string& name) { files_[name] = {"", true}; }

    int open(const char* name) override {
        auto f = files_.find(name);
        if (f == files_.end()) return -1;
        open_.push_back({&f->second, 0});
        return static_cast<int>(open_.size() - 1);
    }
    int read(int handle, std::uint8_t* buf, int n) override {
        Open& o = open_.at(static_cast<std::size_t>(handle));
        if (o.file->unreadable) return -1;
        std::size_t count = std::min(static_cast<std::size_t>(n), o.file->bytes.size() - o.at);
        std::copy_n(o.file->bytes.begin() + static_cast<std::ptrdiff_t>(o.at), count, buf);
        o.at += count;
        return static_cast<int>(count);
    }
    void close(int) override { ++closes; }

  private:
    struct File {
        std::string bytes;
        bool unreadable;
    };
    struct Open {
        const File* file;
        std::size_t at;
    };
    std::map<std::string, File> files_;
    std::vector<Open> open_;
};

} // namespace fakes
