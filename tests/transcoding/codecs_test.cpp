#include <quarn/narrowio.hpp>

#include <gtest/gtest.h>

namespace nd = quarn::narrowio::detail;

TEST(codecs, smoke)
{
    const char text[] = "\xC3\xA9";
    const char* cursor = text;
    EXPECT_EQ(nd::utf8_next_code_point(cursor, text + 2), 0xE9u);
}
