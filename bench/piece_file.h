// What the benchmarks on the library's C API share: the piece they measure, named on the
// command line or the example by default, and its bytes. Only the public header's world,
// so that they measure an older library too.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace bench {

// The piece's path: argv[1], or GREENSL.MUS of the source tree when the build knows it;
// nullptr (after the usage line on stderr) when there is none.
inline const char* piece_path(int argc, char** argv, [[maybe_unused]] const char* usage) {
    if (argc > 1) return argv[1];
#ifdef QV_SOURCE_DIR_PATH
    return QV_SOURCE_DIR_PATH "/examples/GREENSL.MUS";
#else
    std::fprintf(stderr, "usage: %s\n", usage);
    return nullptr;
#endif
}

// The file's bytes, empty when it cannot be read.
inline std::vector<unsigned char> piece_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace bench
