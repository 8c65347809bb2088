// Small helpers the tests share: repeated text, whole files, the source tree and its
// example pieces, the bytes of a break.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fakes {

using Bytes = std::vector<std::uint8_t>;

inline std::string rep(char c, int n) {
    return std::string(static_cast<std::size_t>(n), c);
}
inline std::string rep(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The whole file as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
inline Bytes read_bytes(const std::filesystem::path& p) {
    const std::string s = read_file(p);
    return Bytes(s.begin(), s.end());
}

// A path in the source tree, which every test binary is told of (QV_SOURCE_DIR).
inline std::filesystem::path source_path(const std::filesystem::path& relative = {}) {
    const char* s = std::getenv("QV_SOURCE_DIR");
    return std::filesystem::path(s != nullptr ? s : ".") / relative;
}
inline std::filesystem::path examples_dir() {
    return source_path("examples");
}
// Every example piece's bytes, by its name without .MUS.
inline std::map<std::string, Bytes> example_pieces() {
    std::map<std::string, Bytes> out;
    for (const auto& e : std::filesystem::directory_iterator(examples_dir()))
        if (e.path().extension() == ".MUS") out[e.path().stem().string()] = read_bytes(e.path());
    return out;
}

// What a break sends: the note-off (D8) for every pitch, -64 to 63, with the event tag
// (14), written out here rather than taken from the code under test.
inline Bytes all_notes_off() {
    Bytes b;
    for (int p = -64; p <= 63; ++p)
        b.insert(b.end(), {0xD8, static_cast<std::uint8_t>(p), 0x14});
    return b;
}

// Bytes as the device log writes them: " D8 C0 14".
inline std::string log_hex(const Bytes& bytes) {
    std::string s;
    char t[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(t, sizeof t, " %02X", b);
        s += t;
    }
    return s;
}

} // namespace fakes
