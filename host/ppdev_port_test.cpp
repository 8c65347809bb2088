// The ppdev port where no parallel port exists: refusals, and the base address lookup.
#include "host/ppdev_port.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Builds a small tree in the temp directory and passes it as the proc root, so the lookup doesn't
// depend on the machine's own ports. The process id in the name keeps concurrent runs apart.
TEST(PpdevPort, BaseAddressFromProcElse378h) {
    auto root = fs::temp_directory_path() / ("qv_proc_" + std::to_string(getpid()));
    fs::create_directories(root / "sys/dev/parport/parport1");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // lookup. The first number, decimal 956, is 3BCh; the second must not be picked up.
    std::ofstream(root / "sys/dev/parport/parport1/base-addr") << "956\t1980\n";
    EXPECT_EQ(host::PpdevPort::base_address_of("/dev/parport1", root.string()), 0x3BC);
    // No directory was made for parport7, so this takes the fallback.
    EXPECT_EQ(host::PpdevPort::base_address_of("/dev/parport7", root.string()), 0x378);
    std::ofstream(root / "sys/dev/parport/parport1/base-addr") << "junk\n";
    EXPECT_EQ(host::PpdevPort::base_address_of("/dev/parport1", root.string()), 0x378);
    fs::remove_all(root);
}

TEST(PpdevPort, UnusablePortIsAbsentAndSaysWhyInOneLine) {
    struct {
        const char* path;
        const char* reason;
    } cases[] = {
        {"/nonexistent/parport9", "cannot open the printer port \"/nonexistent/parport9\": "},
        {"/dev/null", "cannot claim the printer port \"/dev/null\": "}, // not a parallel port
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        auto port = host::PpdevPort::open(c.path);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->base(), 0);
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        // Exactly one newline means exactly one message line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // Absent: the register operations touch nothing and report nothing.
        testing::internal::CaptureStderr();
        EXPECT_EQ(port->read_status(), 0);
        port->write_data(1);
        port->write_control(1);
        // Destroyed while capture still runs, so anything the destructor printed would fail the
        // check below.
        port.reset();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

} // namespace
