// What one of the page's calls into its WebAssembly gives back: text or bytes left in one
// buffer, shown by qv_web_out and qv_web_out_size until the next call. Each of the page's
// modules (the library's, the text tools') keeps its own; the worker that holds them is
// single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace web {

std::string& out();

inline void put(const std::vector<std::uint8_t>& bytes) {
    out().assign(bytes.begin(), bytes.end());
}

} // namespace web

extern "C" {
const char* qv_web_out();
std::size_t qv_web_out_size();
}
