// Every test binary knows where the sources and the built programs are, whether ctest
// or a developer starts it.
#include <cstdlib>

namespace {
const bool qv_env_set = [] {
    setenv("QV_SOURCE_DIR", QV_SOURCE_DIR_PATH, 0);
    setenv("QV_BINARY_DIR", QV_BINARY_DIR_PATH, 0);
    return true;
}();
} // namespace
