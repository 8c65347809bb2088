// A fuzz target's check on every file of its seeds and its regressions (QV_FUZZ_DIRS,
// relative to the source tree; the target is QV_FUZZ_NAME): what once broke stays fixed.
#include "testing/helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

void replay_all() {
    fs::path src = fakes::source_path();
    std::istringstream dirs(QV_FUZZ_DIRS);
    std::string dir;
    int inputs = 0;
    while (dirs >> dir) {
        if (!fs::is_directory(src / dir)) continue; // no regressions yet
        for (const auto& e : fs::directory_iterator(src / dir)) {
            if (!e.is_regular_file()) continue;
            std::vector<std::uint8_t> bytes = fakes::read_bytes(e.path());
            SCOPED_TRACE(e.path().string());
            // A failed check aborts: the test fails with the file's name on standard error.
            std::fprintf(stderr, "%s\n", e.path().c_str());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0);
}

class Replay : public ::testing::Test {
    void TestBody() override { replay_all(); }
};

// Named after its target, so that ctest tells the replays apart.
const bool registered = [] {
    ::testing::RegisterTest("FuzzReplay", QV_FUZZ_NAME, nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new Replay; });
    return true;
}();

} // namespace
