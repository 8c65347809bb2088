// The safe writer below the programs: the hidden name where there are no unnamed files,
// and a stream that needs going back and forth.
#include "output/safe_output.h"

#include "testing/helpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class SafeOutputTest : public ::testing::Test {
  protected:
    fs::path dir = fs::temp_directory_path() / ("qv_safe_output_" + std::to_string(getpid()));
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "x.wav") << "old";
    }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(dir))
            n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }
    static void put(output::SafeOutput& o, const std::string& s) {
        ASSERT_EQ(write(o.fd(), s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    output::SafeOutput::Options hidden() const {
        output::SafeOutput::Options o;
        o.unnamed = false;
        return o;
    }
};

// Without unnamed files the part has a hidden name that no *.wav matches; the old file
// stays as it was until the new one takes its name, and a dropped one leaves nothing.
TEST_F(SafeOutputTest, HiddenPartIsNoOutputAndGoesAway) {
    for (bool keep : {true, false}) {
        std::ofstream(dir / "x.wav") << "old";
        output::SafeOutput o;
        std::string why;
        ASSERT_TRUE(o.open((dir / "x.wav").string(), hidden(), why)) << why;
        put(o, "new");
        auto during = names();
        ASSERT_EQ(during.size(), 2u);
        EXPECT_EQ(during[0].rfind(".x-part-", 0), 0u) << during[0];
        EXPECT_EQ(fakes::read_file(dir / "x.wav"), "old");
        if (keep)
            EXPECT_TRUE(o.commit(why)) << why;
        else
            o.abandon();
        EXPECT_EQ(names(), std::vector<std::string>{"x.wav"});
        EXPECT_EQ(fakes::read_file(dir / "x.wav"), keep ? "new" : "old");
    }
}

// The next output into a directory takes away a part left by a writer that is gone, but
// never one that a writer is still making, in this program or in another.
TEST_F(SafeOutputTest, OnlyPartsOfWritersThatAreGoneAreTakenAway) {
    std::ofstream(dir / ".y-part-gone00") << "left by a kill";
    output::SafeOutput x;
    std::string why;
    ASSERT_TRUE(x.open((dir / "x.wav").string(), hidden(), why)) << why;
    put(x, "new");
    output::SafeOutput y;
    ASSERT_TRUE(y.open((dir / "y.wav").string(), hidden(), why)) << why;
    auto during = names();
    EXPECT_EQ(during.size(), 3u); // x.wav and the two parts being made
    EXPECT_EQ(std::count(during.begin(), during.end(), ".y-part-gone00"), 0);
    EXPECT_TRUE(x.commit(why)) << why;
    EXPECT_EQ(fakes::read_file(dir / "x.wav"), "new");
}

// A break takes every hidden part away (and the program then ends: the writer stays held).
[[noreturn]] void break_with_two_parts(const fs::path& dir, output::SafeOutput::Options o) {
    output::SafeOutput x;
    output::SafeOutput y;
    std::string why;
    if (!x.open((dir / "x.wav").string(), o, why) || !y.open((dir / "y.wav").string(), o, why))
        _exit(2);
    output::remove_unfinished_outputs();
    // Only x.wav is left, as it was.
    _exit(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}) == 1 ? 0 : 1);
}

TEST_F(SafeOutputTest, BreakRemovesTheHiddenParts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(break_with_two_parts(dir, hidden()), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(names(), std::vector<std::string>{"x.wav"});
}

// A stream that the writer needs to go back in (a WAV file's header) gets the bytes as
// they finally stand, once, at the commit.
TEST_F(SafeOutputTest, SeekableStreamGetsTheFinishedBytes) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    output::SafeOutput::Options seekable;
    seekable.seekable = true;
    output::SafeOutput o;
    std::string why;
    ASSERT_TRUE(o.open("/proc/self/fd/" + std::to_string(p[1]), seekable, why)) << why;
    EXPECT_TRUE(o.is_stream());
    put(o, "hello, world");
    ASSERT_EQ(pwrite(o.fd(), "HELLO", 5, 0), 5);
    EXPECT_TRUE(o.commit(why)) << why;
    close(p[1]);
    char got[64];
    ssize_t n = read(p[0], got, sizeof got);
    close(p[0]);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "HELLO, world");
    EXPECT_EQ(names(), std::vector<std::string>{"x.wav"});
}

} // namespace
