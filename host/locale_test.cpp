// Whether the terminal expects UTF-8.
#include "host/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// An empty value is passed over like an unset one. In the third row LC_ALL=C wins over the UTF-8
// in LC_CTYPE and, having no dot, gives false.
TEST(Locale, Utf8FromTheFirstSetVariable) {
    struct Case {
        const char *all, *ctype, *lang;
        bool utf8;
    } cases[] = {
        {"", "", "en_US.UTF-8", true},
        {"", "C.utf8", "", true},
        {"C", "en_US.UTF-8", "", false},
        {"", "", "", false},
        {"", "de_DE.ISO-8859-1", "en_US.UTF-8", false},
        {"", "", "sr_RS.UTF-8@latin", true},
    };
    for (const auto& c : cases) {
        setenv("LC_ALL", c.all, 1);
        setenv("LC_CTYPE", c.ctype, 1);
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(host::locale_is_utf8(), c.utf8) << c.all << "|" << c.ctype << "|" << c.lang;
    }
}

} // namespace
