// The current directory as the catalogue's search sees it.
#pragma once

#include "platform/platform.h"

#include <string>
#include <vector>

namespace host {

// Whether a file name is a music file name in 8.3 form: 1 to 8 name characters, a dot,
// MUS in any case; no blank, control character, byte of 128 or more, second or leading dot.
bool is_music_name(const std::string& name);
// A music file name like name that is one: its characters up to the last dot without
// blanks, control characters, bytes of 128 or more and dots, cut to 8 ("TUNE" when none
// is left), then ".MUS".
std::string music_name_like(const std::string& name);

// Lists the regular files of a directory whose names are music file names, in ascending
// byte order, as they are stored (their case kept). An unreadable directory is empty.
class HostDirectory : public platform::Directory {
  public:
    explicit HostDirectory(std::string path = ".") : path_(std::move(path)) {}
    void rewind() override;
    bool next(char name8[8], char ext3[3]) override;

  private:
    std::string path_;
    std::vector<std::string> names_;
    std::size_t pos_ = 0;
};

} // namespace host
