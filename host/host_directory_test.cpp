// Which files of a directory the catalogue sees, and in what order.
#include "host/host_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Eight characters before the dot pass and nine do not. A.MUS.bak fails on its length, while \xe9
// and \x7f fail on the upper limit for a byte.
TEST(MusicName, Filter) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"A.MUS", true},        {"ABCDEFGH.MUS", true}, {"song.mus", true},
        {"Mixed.Mus", true},    {"A-B.MUS", true},      {"ABCDEFGHI.MUS", false},
        {".MUS", false},        {".HIDDEN.MUS", false}, {"A.B.MUS", false},
        {"MY SONG.MUS", false}, {"A\tB.MUS", false},    {"\xe9T\xe9.MUS", false},
        {"A.MU", false},        {"A.MUSX", false},      {"A.TXT", false},
        {"A", false},           {"A.MUS.bak", false},   {"A\x7f.MUS", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::is_music_name(c.name), c.ok) << c.name;
}

TEST(HostDirectory, RegularFilesInByteOrderWithTheirCase) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("qv_dir_" + std::to_string(getpid()));
    fs::remove_all(dir);
    // A directory with a music file's name passes the name filter, so only the file type check can
    // leave it out.
    fs::create_directories(dir / "SUB.MUS");
    for (const char* n : {"b.mus", "A0.MUS", "A.MUS", "A-B.MUS", "README.TXT", "Z.MUS"})
        std::ofstream(dir / n) << "x";
    fs::create_symlink("A.MUS", dir / "LINK.MUS");

    host::HostDirectory d(dir.string());
    d.rewind();
    std::vector<std::string> got;
    char n8[8], e3[3];
    while (d.next(n8, e3))
        got.push_back(std::string(n8, 8) + "|" + std::string(e3, 3));
    // The stored names are compared dot included: '-' is 0x2D, '.' is 0x2E and '0' is 0x30, which
    // puts A-B before A and A before A0. Lower case comes after all capitals.
    EXPECT_EQ(got, (std::vector<std::string>{"A-B     |MUS", "A       |MUS", "A0      |MUS",
                                             "LINK    |MUS", "Z       |MUS", "b       |mus"}));
    fs::remove_all(dir);
}

TEST(HostDirectory, UnreadableDirectoryIsEmpty) {
    host::HostDirectory d("/nonexistent/qv");
    d.rewind();
    char n8[8], e3[3];
    EXPECT_FALSE(d.next(n8, e3));
}

} // namespace
