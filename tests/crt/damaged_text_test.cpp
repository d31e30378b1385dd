// Ill-formed text through the library's real functions: the U+FFFD in place
// of the damage never takes the character after it, so a separator, a dot or
// a closing quote keeps its meaning.

#include <quarn/narrowio.hpp>

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <direct.h>

#include <cstdio>
#include <string>

namespace nio = quarn::narrowio;

namespace {

bool exists(const wchar_t* path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// Hex escapes are greedy, so text after an escape is a literal of its own.
TEST(damaged_names, keep_the_separator_and_the_dot_after_the_damage)
{
    _wmkdir(L"damaged");
    _wmkdir(L"damaged\\sub\xFFFD");

    std::FILE* inside = nio::fopen("damaged/sub\xC3"
                                   "/inside.txt",
                                   "wb");
    ASSERT_NE(inside, nullptr) << "errno " << errno;
    std::fclose(inside);
    EXPECT_TRUE(exists(L"damaged\\sub\xFFFD\\inside.txt"));
    EXPECT_FALSE(exists(L"damaged\\sub\xFFFDinside.txt"));

    std::FILE* dotted = nio::fopen("damaged/bad\xC3"
                                   ".txt",
                                   "wb");
    ASSERT_NE(dotted, nullptr) << "errno " << errno;
    std::fclose(dotted);
    EXPECT_TRUE(exists(L"damaged\\bad\xFFFD.txt"));

    EXPECT_EQ(nio::remove("damaged/sub\xC3"
                          "/inside.txt"),
              0);
    EXPECT_EQ(nio::remove("damaged/bad\xC3"
                          ".txt"),
              0);
    _wrmdir(L"damaged\\sub\xFFFD");
    _wrmdir(L"damaged");
}

// Were the closing quote after the damage lost, the quoted text would become
// commands of its own and create the file.
TEST(damaged_commands, keep_text_inside_its_quotes)
{
    _wremove(L"injected.txt");
    EXPECT_EQ(nio::system("echo \"caf\xC3\" \"x & type nul > injected.txt & rem \" > nul"), 0);
    EXPECT_FALSE(exists(L"injected.txt"));
    _wremove(L"injected.txt");
}

TEST(damaged_environment_values, keep_the_unit_after_a_lone_high_surrogate)
{
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUARN_DAMAGED", L"a\xD800"
                                                          L"bc"));
    const char* value = nio::getenv("QUARN_DAMAGED");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), "a\xEF\xBF\xBD"
                                  "bc");
    SetEnvironmentVariableW(L"QUARN_DAMAGED", nullptr);
}

} // namespace
