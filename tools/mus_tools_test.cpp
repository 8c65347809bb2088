#include "tools/music_text.h"
#include <gtest/gtest.h>
TEST(X, Y) {}
