// The catalogue: names from the search, converted and sorted.
#include "shell/shell.h"
#include "testing/scripted_directory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace core {

namespace {

using fakes::ScriptedDirectory;

// Runs the catalogue search over scripted directory entries and checks which names come back, in
// what order and how many. Three tests go through this helper, which lends the directory to a
// Shell, searches into a 26-entry table and copies the names out as strings; the others call
// find_music_files, fcb_to_name or sort_names directly. The Shell and the pool are static and
// shared by the helper's calls, so the directory pointer is cleared before it returns: the
// caller's directory ends with its test.
std::vector<std::string> catalogue(ScriptedDirectory& dir, int* count_out = nullptr,
                                   char** table_out = nullptr) {
    static Shell shell;
    shell.the_directory = &dir;
    // A converted name takes at most 13 bytes (8, the dot, 3 and the NUL), so 26 of them need 338.
    static char pool[500];
    char* table[26] = {};
    int n = shell.find_music_files("????????MUS", table, 26, pool);
    shell.the_directory = nullptr;
    if (count_out) *count_out = n;
    if (table_out) std::memcpy(table_out, table, sizeof table);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.emplace_back(table[i]);
    return names;
}

TEST(Catalogue, NamesInByteOrder) {
    ScriptedDirectory dir;
    for (const char* n : {"C", "AB", "A0", "A", "A-B", "ABCDEFGH", "B"})
        dir.add(n, "MUS");
    dir.add("SONG", "TXT"); // the pattern wants MUS
    // The dot takes part in the comparison: '-' is 0x2D, '.' 0x2E and '0' 0x30, so A-B.MUS comes
    // before A.MUS and A0.MUS after it.
    EXPECT_EQ(catalogue(dir), (std::vector<std::string>{"A-B.MUS", "A.MUS", "A0.MUS", "AB.MUS",
                                                        "ABCDEFGH.MUS", "B.MUS", "C.MUS"}));
}

TEST(Catalogue, BlankInsideTheNameFieldEndsTheName) {
    ScriptedDirectory dir;
    dir.add("MY SONG", "MUS");
    EXPECT_EQ(catalogue(dir), std::vector<std::string>{"MY.MUS"});
}

TEST(Catalogue, KeepsTheFirst26DeliveredThenSorts) {
    ScriptedDirectory dir;
    // Delivered in falling order, so the cut drops the lowest names; sorting before the cut would
    // put N100 first.
    for (int i = 29; i >= 0; --i)
        dir.add("N" + std::to_string(100 + i), "MUS");
    auto names = catalogue(dir);
    ASSERT_EQ(names.size(), 26u);
    EXPECT_EQ(names.front(), "N104.MUS"); // 129 down to 104 were delivered first
    EXPECT_EQ(names.back(), "N129.MUS");
}

TEST(Catalogue, EmptyLeavesTheTableUntouched) {
    ScriptedDirectory dir;
    static Shell shell;
    shell.the_directory = &dir;
    char pool[500];
    char marker = 'x';
    char* table[26];
    // A non-null marker in each slot shows up a stray write, even one of null.
    for (auto& t : table)
        t = &marker;
    EXPECT_EQ(shell.find_music_files("????????MUS", table, 26, pool), 0);
    for (auto* t : table)
        EXPECT_EQ(t, &marker);
    shell.the_directory = nullptr;
}

TEST(Catalogue, FcbToName) {
    struct Case {
        const char* fields; // 12 bytes: drive, 8 name, 3 extension
        const char* name;
    } cases[] = {
        {"\x01"
         "A       MUS",
         "A.MUS"},
        {"\x01"
         "ABCDEFGHMUS",
         "ABCDEFGH.MUS"},
        {"\x01"
         "MY SONG MUS",
         "MY.MUS"},
        {"\x01"
         "song    mus",
         "song.mus"},
        {"\x01"
         "X       M  ",
         "X.M"},
    };
    for (const auto& c : cases) {
        char out[13];
        // The filler makes a missing closing NUL show as extra characters.
        std::memset(out, '#', sizeof out);
        fcb_to_name(reinterpret_cast<const std::uint8_t*>(c.fields), out);
        EXPECT_STREQ(out, c.name);
    }
}

TEST(Catalogue, SortNamesIsAPlainByteSort) {
    char a[] = "B.MUS", b[] = "A.MUS", c[] = "\xe9.MUS", d[] = "A";
    char* t[] = {a, b, c, d};
    sort_names(t, 4);
    EXPECT_STREQ(t[0], "A");
    EXPECT_STREQ(t[1], "A.MUS");
    EXPECT_STREQ(t[2], "B.MUS");
    EXPECT_STREQ(t[3], "\xe9.MUS"); // bytes compare unsigned
    // One name or none returns before the table is read.
    sort_names(t, 1);
    sort_names(t, 0);
}

} // namespace

} // namespace core
