// What the UTF-8 code page manifest changes, built twice: without it and
// with it (code_page_tests_utf8_code_page). The program knows which build it
// is from its own resources.
#include <quarn/narrowio.hpp>
#include <quarn/narrowio/code_page.h>

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

namespace nio = quarn::narrowio;

namespace {

bool has_utf8_manifest()
{
    return ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) != nullptr;
}

const wchar_t* const exact_name = L"\u03B1\u03BB\u03C6\u03B1_\u540D\U0001F600.txt";
const std::string name = "\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1_\xE5\x90\x8D\xF0\x9F\x98\x80.txt";

bool exists_under_exact_utf16_name()
{
    return ::GetFileAttributesW(exact_name) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

TEST(code_page, answers_whether_the_manifest_took_effect_in_cpp_and_c)
{
    EXPECT_EQ(nio::process_code_page_is_utf8(), has_utf8_manifest());
    EXPECT_EQ(quarn_process_code_page_is_utf8(), has_utf8_manifest() ? 1 : 0);
    EXPECT_EQ(::GetACP() == CP_UTF8, has_utf8_manifest());
}

// The run-time's narrow fopen and the system's CreateFileA take the ANSI code
// page: UTF-8 only with the manifest. quarn's take UTF-8 in both builds.
TEST(code_page, narrow_functions_take_utf8_only_with_the_manifest)
{
    ::DeleteFileW(exact_name);
    std::FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(exists_under_exact_utf16_name(), has_utf8_manifest());
    EXPECT_EQ(std::remove(name.c_str()), 0); // under whatever name it got

    const HANDLE h = ::CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
    EXPECT_EQ(exists_under_exact_utf16_name(), has_utf8_manifest());
    EXPECT_NE(::DeleteFileA(name.c_str()), 0);

    f = nio::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(exists_under_exact_utf16_name());
    EXPECT_EQ(nio::remove(name.c_str()), 0);
    EXPECT_FALSE(exists_under_exact_utf16_name());
}
