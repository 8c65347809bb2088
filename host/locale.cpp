/*
 * Takes the first locale variable that is not empty and compares the character set after its dot
 * with UTF-8, ignoring case and hyphens; without a dot the answer is no.
 */
#include "host/locale.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace host {

bool locale_is_utf8() {
    const char* v = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* s = std::getenv(name);
        if (s && *s) {
            v = s;
            break;
        }
    }
    if (!v) return false;
    const char* dot = std::strchr(v, '.');
    if (!dot) return false;
    char cs[16];
    std::size_t n = 0;
    // sr_RS.UTF-8@latin stops at the @ and leaves UTF8.
    for (const char* p = dot + 1; *p && *p != '@' && n < sizeof cs - 1; ++p)
        if (*p != '-') cs[n++] = static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 32 : *p);
    cs[n] = '\0';
    return std::strcmp(cs, "UTF8") == 0;
}

} // namespace host
