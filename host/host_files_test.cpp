// The real file system behind the loader's file calls.
#include "host/host_files.h"
#include "platform/platform.h"
#include "testing/scripted_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class RealFiles : public ::testing::Test, public platform::Machine {
  protected:
    // The process id in the name keeps test runs going on at the same time apart.
    fs::path dir = fs::temp_directory_path() / ("qv_files_" + std::to_string(getpid()));
    host::HostFiles files;
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
        // file_open() and the other calls go to whatever the_files points at, so it is set for
        // each test and cleared in TearDown().
        the_files = &files;
    }
    void TearDown() override {
        the_files = nullptr;
        fs::remove_all(dir);
    }
};

TEST_F(RealFiles, ReadsTheWholeFileAndReportsWhatFails) {
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    std::ofstream(dir / "A.MUS", std::ios::binary) << std::string("\xaa\x00\xff", 3);
    std::uint8_t buf[8] = {};
    int h = file_open((dir / "A.MUS").c_str());
    ASSERT_GE(h, 0);
    EXPECT_EQ(file_read(h, buf, sizeof buf), 3); // fewer than asked: the end
    EXPECT_EQ(std::string(buf, buf + 3), std::string("\xaa\x00\xff", 3));
    EXPECT_EQ(file_read(h, buf, sizeof buf), 0);
    file_close(h);

    EXPECT_EQ(file_open((dir / "GONE.MUS").c_str()), -1);
}

TEST_F(RealFiles, OnlyARegularFileOpensAndAFifoIsNotWaitedFor) {
    fs::create_directory(dir / "DIR.MUS");
    // Nothing writes to this FIFO, so an open that waited for a writer would hang the test.
    ASSERT_EQ(mkfifo((dir / "FIFO.MUS").c_str(), 0600), 0);
    EXPECT_EQ(file_open((dir / "DIR.MUS").c_str()), -1);
    EXPECT_EQ(file_open((dir / "FIFO.MUS").c_str()), -1);
}

TEST_F(RealFiles, ServeOnlyWhileInstalled) {
    std::ofstream(dir / "A.MUS", std::ios::binary) << "x";
    fakes::ScriptedFiles scripted;
    the_files = &scripted;
    // The file is on disk, but the scripted files installed now know nothing of it.
    EXPECT_EQ(file_open((dir / "A.MUS").c_str()), -1);
    the_files = &files;
    int h = file_open((dir / "A.MUS").c_str());
    EXPECT_GE(h, 0);
    file_close(h);
    the_files = nullptr;
    // With nothing installed the open fails instead of falling back on the disk.
    EXPECT_EQ(file_open((dir / "A.MUS").c_str()), -1);
}

} // namespace
