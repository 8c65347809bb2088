/*
 * Lists the music files of a directory for a search that takes one name at a time. rewind() reads
 * the whole directory into a sorted list and next() walks that list, so rewind() must come first,
 * and files added later are not seen until it is called again.
 */
#include "host/host_directory.h"

#include "platform/tell.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace host {

bool is_music_name(const std::string& name) {
    std::size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 8) return false;
    if (name.size() != dot + 4) return false;
    for (unsigned char c : name) {
        if (c <= ' ' || c >= 127) return false;
    }
    if (name.find('.', dot + 1) != std::string::npos) return false;
    for (int i = 1; i <= 3; ++i) {
        // Clears the bit that tells lower case from upper in ASCII: 'm' (0x6D) becomes 'M' (0x4D).
        char c = static_cast<char>(name[dot + static_cast<std::size_t>(i)] & ~0x20);
        if (c != "MUS"[i - 1]) return false;
    }
    return true;
}

std::string music_name_like(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    std::string stem;
    // With no dot, npos takes the whole name; ".abc" is kept whole too and gives "abc.MUS".
    for (unsigned char c : name.substr(0, dot == 0 ? name.size() : dot))
        if (c > ' ' && c < 127 && c != '.' && stem.size() < 8) stem += static_cast<char>(c);
    return (stem.empty() ? "TUNE" : stem) + ".MUS";
}

void HostDirectory::rewind() {
    names_.clear();
    pos_ = 0;
    DIR* d = opendir(path_.c_str());
    if (!d) {
        platform::tell("cannot read the directory %s: %s", path_.c_str(), std::strerror(errno));
        return;
    }
    for (;;) {
        // readdir() returns null both at the end and on an error; only errno tells them apart, so
        // it is cleared before each call.
        errno = 0;
        dirent* e = readdir(d);
        if (!e) {
            if (errno)
                platform::tell("cannot read the directory %s: %s", path_.c_str(),
                               std::strerror(errno));
            break;
        }
        std::string name = e->d_name;
        if (!is_music_name(name)) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        names_.push_back(name);
    }
    closedir(d);
    std::sort(names_.begin(), names_.end()); // std::string compares as unsigned bytes
}

// Both fields have a fixed width and no closing null: "AB.MUS" gives "AB" with six blanks, and
// "MUS".
bool HostDirectory::next(char name8[8], char ext3[3]) {
    if (pos_ == names_.size()) return false;
    const std::string& n = names_[pos_++];
    std::size_t dot = n.find('.');
    for (std::size_t i = 0; i < 8; ++i)
        name8[i] = i < dot ? n[i] : ' ';
    for (std::size_t i = 0; i < 3; ++i)
        ext3[i] = n[dot + 1 + i];
    return true;
}

} // namespace host
