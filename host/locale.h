// The character set the user's terminal expects.
#pragma once

namespace host {

// Whether the locale's character set (LC_ALL, else LC_CTYPE, else LANG) is UTF-8.
bool locale_is_utf8();

} // namespace host
