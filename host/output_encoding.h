// The program's bytes as a terminal should see them.
#pragma once

#include <cstddef>

namespace host {

// Writes program bytes as the terminal should see them: LF as CR LF, frame codes as
// UTF-8 box drawing characters when asked. Returns the encoded length in out (which
// needs room for 3 bytes per input byte).
std::size_t encode_output(const char* in, std::size_t n, bool utf8, char* out);

} // namespace host
