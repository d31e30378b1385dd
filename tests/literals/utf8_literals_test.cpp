// Built three times: as C++20 with and without -D_FILE_OFFSET_BITS=64, where
// u8"..." is char8_t text and <sys/stat.h> may rename stat, and as C++17 with
// MinGW's defaults. Every build sees <stdio.h> rename popen and pclose.
#include <quarn/narrowio.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <type_traits>

namespace nio = quarn::narrowio;

namespace {

#if defined(QUARN_NARROWIO_CHAR8)
// Spelt as u8 literals where the library takes them.
#define TEXT(literal) u8##literal
#else
// In this build the literals stay plain char, so the same tests check that the library's char
// overloads take the same text.
#define TEXT(literal) literal
#endif

// Spelt as bytes so that the expected text does not depend on how TEXT is defined. A std::string
// can also be compared with what the library hands back as char, where a char8_t literal could
// not.
const std::string greek = "\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1"; // the text of TEXT("αλφα")

} // namespace

TEST(renaming_macros, are_in_force_as_the_build_asks)
{
#if __cplusplus >= 202002L
    // Subscripting a string literal gives an lvalue, hence the reference in the expected type.
    static_assert(std::is_same_v<decltype(TEXT("a")[0]), const char8_t&>);
#endif
#if defined(_FILE_OFFSET_BITS)
    // With 64-bit offsets the record has a 64-bit st_size and takes 56 bytes; the default one,
    // with a 32-bit size, takes 48. A wrong size here means that the build does not test the
    // variant it was set up for.
    static_assert(sizeof(struct stat) == 56);
#else
    static_assert(sizeof(struct stat) == 48);
#endif
    std::FILE* pipe = nio::popen("echo piped", "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    // Comparing five characters leaves the line ending out of the check.
    EXPECT_EQ(std::string(line).substr(0, 5), "piped");
    EXPECT_EQ(nio::pclose(pipe), 0);
}

TEST(files, utf8_literals_name_files_in_any_mix)
{
    std::FILE* f = nio::fopen(TEXT("lit_αλφα.txt"), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("12345", f);
    std::fclose(f);
    // The same name as above, as plain bytes and with the literal kinds of name and mode swapped.
    // It opens for reading only if both spellings reach one file.
    f = nio::fopen("lit_\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1.txt", TEXT("rb"));
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // freopen closes the temporary stream it is given and reuses it for the named file, so the one
    // fclose below is enough.
    f = nio::freopen(TEXT("lit_αλφα.txt"), TEXT("rb"), std::tmpfile());
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    struct stat record {};
    ASSERT_EQ(nio::stat(TEXT("lit_αλφα.txt"), &record), 0);
    EXPECT_EQ(record.st_size, 5);
    // The same call must also fill the explicitly 64-bit record, whichever type struct stat is in
    // this build.
    struct _stat64 wide_record {};
    ASSERT_EQ(nio::stat(TEXT("lit_αλφα.txt"), &wide_record), 0);
    EXPECT_EQ(wide_record.st_size, 5);
#if !defined(_FILE_OFFSET_BITS)
    // Where <sys/stat.h> makes stat a macro, only the public stat is renamed with it.
    struct _stat64 guarded_record {};
    ASSERT_EQ(nio::detail::stat(TEXT("lit_αλφα.txt"), &guarded_record, sizeof guarded_record), 0);
    EXPECT_EQ(guarded_record.st_size, 5);
#endif
    EXPECT_EQ(nio::stat(TEXT("lit_missing_αλφα.txt"), &record), -1);

    // The two renames swap which argument is a TEXT literal. The file ends up under the CJK name,
    // which the remove then takes away.
    EXPECT_EQ(nio::rename(TEXT("lit_αλφα.txt"), "lit_b.txt"), 0);
    EXPECT_EQ(nio::rename("lit_b.txt", TEXT("lit_名前.txt")), 0);
    EXPECT_EQ(nio::remove(TEXT("lit_名前.txt")), 0);
}

TEST(environment, utf8_literals_set_and_read_variables)
{
    // These three calls cover both arguments as TEXT literals, then only the value, then only the
    // name.
    ASSERT_EQ(nio::setenv(TEXT("QT_LIT_αλφα"), TEXT("αλφα"), 1), 0);
    ASSERT_EQ(nio::setenv("QT_LIT_B", TEXT("αλφα"), 1), 0);
    ASSERT_EQ(nio::setenv(TEXT("QT_LIT_C"), "x", 1), 0);
    const char* got = nio::getenv(TEXT("QT_LIT_αλφα"));
    ASSERT_NE(got, nullptr);
    // One side is a std::string, so this compares the text and not the pointers. It comes before
    // unsetenv, while the variable behind the pointer still exists.
    EXPECT_EQ(got, greek);
    EXPECT_EQ(nio::unsetenv(TEXT("QT_LIT_αλφα")), 0);
    EXPECT_EQ(nio::getenv("QT_LIT_\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1"), nullptr);
#if defined(QUARN_NARROWIO_CHAR8)
    // putenv gets an array because its parameter is not const in the C run-time. Either spelling
    // holds the bytes E5 90 8D E5 89 8D after the equals sign.
    char8_t assignment[] = u8"QT_LIT_B=名前";
#else
    char assignment[] = "QT_LIT_B=\xE5\x90\x8D\xE5\x89\x8D";
#endif
    EXPECT_EQ(nio::putenv(assignment), 0);
    EXPECT_STREQ(nio::getenv("QT_LIT_B"), "\xE5\x90\x8D\xE5\x89\x8D");
    EXPECT_EQ(nio::system(TEXT("exit 3")), 3);
    // cmd's echo writes in the console's code page: the text stays ASCII.
    std::FILE* pipe = nio::popen(TEXT("echo plain"), "rb");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    // The pipe was opened with "rb", so the carriage return that cmd writes is still there.
    EXPECT_EQ(std::string(line), "plain\r\n");
    EXPECT_EQ(nio::pclose(pipe), 0);
    nio::unsetenv("QT_LIT_B");
    nio::unsetenv("QT_LIT_C");
}

TEST(streams, utf8_literals_open_files_and_go_to_quarns_streams)
{
    {
        nio::ofstream out(TEXT("lit_stream_αλφα.txt"), std::ios::binary);
        ASSERT_TRUE(out.is_open());
        // The space ends the word for the extraction below, which reads the eight Greek bytes and
        // leaves the 7.
        out << TEXT("αλφα") << " " << 7;
    }
    nio::fstream both;
    both.open(TEXT("lit_stream_αλφα.txt"), std::ios::in | std::ios::binary);
    std::string word;
    both >> word;
    EXPECT_EQ(word, greek);
    both.close();
    nio::filebuf buffer;
    EXPECT_NE(buffer.open(TEXT("lit_stream_αλφα.txt"), std::ios::in), nullptr);
    buffer.close();
    EXPECT_EQ(nio::remove(TEXT("lit_stream_αλφα.txt")), 0);

    std::stringbuf captured;
    // cout is global and captured is local, so the old buffer must be back before this test
    // returns; otherwise cout would keep a dangling pointer. The flush comes first, while captured
    // is still the target.
    std::streambuf* before = nio::cout.rdbuf(&captured);
    nio::cout << TEXT("αλφα") << "!";
    nio::cout.flush();
    nio::cout.rdbuf(before);
    EXPECT_EQ(captured.str(), greek + "!");
}

TEST(conversions, utf8_literals_convert)
{
    // Each Greek letter goes from two bytes to one UTF-16 unit: CE B1 gives 0x0E * 64 + 0x31 =
    // 0x03B1.
    EXPECT_EQ(nio::widen(TEXT("αλφα")), L"\u03B1\u03BB\u03C6\u03B1");
    EXPECT_EQ(nio::to_path(TEXT("αλφα")).native(), L"\u03B1\u03BB\u03C6\u03B1");
    EXPECT_TRUE(nio::is_well_formed(TEXT("αλφα")));
    EXPECT_EQ(nio::narrow(L"\u03B1\u03BB\u03C6\u03B1"), greek);
}
