#include <quarn/narrowio.hpp>

#include <gtest/gtest.h>

TEST(files, smoke)
{
    std::FILE* f = quarn::narrowio::fopen("smoke-\xCE\xB1.txt", "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(quarn::narrowio::remove("smoke-\xCE\xB1.txt"), 0);
}
