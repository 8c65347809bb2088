// A directory for tests: entries from a list.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

// Entries in the order given, as blank-padded 8 + 3 fields.
class ScriptedDirectory : public platform::Directory {
  public:
    std::vector<std::pair<std::string, std::string>> entries; // name field, extension field
    std::size_t pos = 0;

    void add(const std::string& name8, const std::string& ext3) {
        entries.emplace_back(name8, ext3);
    }
    void rewind() override { pos = 0; }
    bool next(char name8[8], char ext3[3]) override {
        if (pos == entries.size()) return false;
        const auto& [n, e] = entries[pos++];
        for (int i = 0; i < 8; ++i)
            name8[i] = i < static_cast<int>(n.size()) ? n[i] : ' ';
        for (int i = 0; i < 3; ++i)
            ext3[i] = i < static_cast<int>(e.size()) ? e[i] : ' ';
        return true;
    }
};

} // namespace fakes
