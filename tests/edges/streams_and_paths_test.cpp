/*
 * Checks the file streams, the UTF-8 and UTF-16 conversions and the path helpers on names outside
 * ASCII. The stream tests write through one interface and read back through another, mostly the
 * fopen-based helpers below, then close and remove their files; one test leaves its folder and
 * manifest behind on purpose. The conversion tests compare widen and narrow with fixed pairs first
 * and then with the bounded transcode functions on random text. The last test passes names through
 * std::filesystem and back.
 */
#include <quarn/narrowio.hpp>
#include <quarn/narrowio/detail/transcode.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace nio = quarn::narrowio;

namespace {

const std::string greek = "\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1"; // alpha lambda phi alpha
const std::string cjk = "\xE5\x90\x8D\xE5\x89\x8D";           // two CJK ideographs
const std::string emoji = "\xF0\x9F\x98\x80";                 // U+1F600, two units
const std::string replacement = "\xEF\xBF\xBD";               // U+FFFD

// Read and written with the library's file functions, which the file-name
// tests cover, so that the stream classes are checked against them.
std::string read_file(const std::string& name)
{
    std::string text;
    std::FILE* in = nio::fopen(name.c_str(), "rb");
    // The marker keeps a file that cannot be opened apart from an empty one, which reads as "".
    if (in == nullptr)
        return "<missing>";
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) != 0)
        text.append(buffer, n);
    std::fclose(in);
    return text;
}

void write_file(const std::string& name, const std::string& text)
{
    std::FILE* out = nio::fopen(name.c_str(), "wb");
    // A fatal assertion needs a function returning void, and it leaves only this helper: the
    // calling test goes on.
    ASSERT_NE(out, nullptr);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
}

std::string binary_bytes()
{
    std::string bytes;
    // The cast wraps at 256, so 512 rounds give every byte value twice, zero included.
    for (int i = 0; i < 512; ++i)
        bytes += static_cast<char>(i);
    // These are the bytes that text mode would alter, or take as the end of input in the case of
    // 0x1A. "end" is a literal of its own because the hex escape would otherwise take in its "e".
    return bytes + "\r\n\n\x1A" + "end";
}

} // namespace

TEST(file_streams, text_and_binary_round_trip_through_non_ascii_names)
{
    const std::string names[] = {"fs_" + greek + ".txt", "fs_" + cjk + " " + emoji + ".bin"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        {
            // The inner block closes the stream, which flushes it before read_file opens the same
            // name.
            nio::ofstream out(name);
            ASSERT_TRUE(out.is_open());
            out << "line " << 1 << '\n' << greek << '\n';
        }
        // Text mode writes CR LF, as the run-time's streams do.
        EXPECT_EQ(read_file(name), "line 1\r\n" + greek + "\r\n");
        // Reading in text mode turns CR LF back into LF, so getline leaves no '\r' at the end of a
        // line.
        nio::ifstream in(name);
        std::string first, second;
        std::getline(in, first);
        std::getline(in, second);
        EXPECT_EQ(first, "line 1");
        EXPECT_EQ(second, greek);
        in.close();

        const std::string bytes = binary_bytes();
        nio::ofstream binary(name, std::ios::binary);
        // The length is passed along because the bytes contain zeros, at which a C string would
        // end.
        binary.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        binary.close();
        EXPECT_FALSE(binary.is_open());
        EXPECT_EQ(read_file(name), bytes);
        nio::ifstream back(std::string(name), std::ios::binary);
        // With parentheses this could be parsed as the declaration of a function; the braces make
        // it a string.
        const std::string read{std::istreambuf_iterator<char>(back),
                               std::istreambuf_iterator<char>()};
        EXPECT_EQ(read, bytes);
        // Windows refuses to delete a file that is open without delete sharing, so each stream is
        // closed before the remove.
        back.close();
        EXPECT_EQ(nio::remove(name.c_str()), 0);
    }
}

TEST(file_streams, append_truncate_and_read_write_modes)
{
    const std::string name = "fs_modes_" + greek + ".txt";
    write_file(name, "old");
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // the next line reads it.
    nio::ofstream(name, std::ios::app | std::ios::binary) << "+more";
    EXPECT_EQ(read_file(name), "old+more");
    // An ofstream adds the out mode, and out without app or in truncates: the eight bytes
    // "old+more" give way to "new".
    nio::ofstream(name, std::ios::binary) << "new";
    EXPECT_EQ(read_file(name), "new");
    {
        // Opening with in and out but no trunc keeps the contents and requires the file to exist.
        nio::fstream both(name, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(both.is_open());
        std::string word;
        both >> word;
        EXPECT_EQ(word, "new");
        // Reading the word ran into the end of the file and set eofbit; with that bit set the
        // insertion below would write nothing.
        both.clear();
        // A file buffer also needs a seek between reading and writing. "N" then replaces the first
        // byte, so "new" becomes "New".
        both.seekp(0);
        both << "N";
    }
    EXPECT_EQ(read_file(name), "New");
    nio::fstream truncated(name, std::ios::in | std::ios::out | std::ios::trunc);
    EXPECT_TRUE(truncated.is_open());
    truncated.close();
    EXPECT_EQ(read_file(name), "");
    EXPECT_EQ(nio::remove(name.c_str()), 0);
}

TEST(file_streams, failed_opens_set_failbit_and_leave_no_file)
{
    const std::string missing = "fs_missing_" + cjk + ".txt";
    nio::ifstream in(missing);
    EXPECT_FALSE(in.is_open());
    EXPECT_TRUE(in.fail());
    nio::fstream both(missing, std::ios::in | std::ios::out);
    EXPECT_FALSE(both.is_open());
    // A failed open for reading and writing must not have created the file, which this marker
    // confirms.
    EXPECT_EQ(read_file(missing), "<missing>");
    nio::ofstream nowhere("fs_no_such_folder_" + greek + "/x.txt");
    EXPECT_TRUE(nowhere.fail());
    nio::filebuf buffer;
    errno = 0;
    // The cast gives the null pointer the type of a narrow name, so that this form of open is the
    // one called.
    EXPECT_EQ(buffer.open(static_cast<const char*>(nullptr), std::ios::in), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // A later open that succeeds clears the state.
    write_file(missing, "here");
    // This is the stream whose first open failed above, so good() would be false if its failbit
    // were still set.
    in.open(missing);
    EXPECT_TRUE(in.good());
    in.close();
    EXPECT_EQ(nio::remove(missing.c_str()), 0);
}

// The same rule as fopen's: both ill-formed names are one U+FFFD name.
TEST(file_streams, ill_formed_names_convert_as_fopen_converts_them)
{
    // Neither 0xFF nor 0xFE occurs in UTF-8, so each becomes U+FFFD and the file written under one
    // name is found under the other.
    const std::string written = "fs_bad_\xFF.txt", read = "fs_bad_\xFE.txt";
    nio::ofstream(written, std::ios::binary) << "replaced";
    EXPECT_EQ(read_file(read), "replaced");
    nio::ifstream in(read);
    std::string word;
    in >> word;
    EXPECT_EQ(word, "replaced");
    in.close();
    // Removing it under the well-formed name shows which name the file really has on disk.
    EXPECT_EQ(nio::remove(("fs_bad_" + replacement + ".txt").c_str()), 0);
}

TEST(file_streams, move_swap_and_rdbuf_keep_each_stream_on_its_file)
{
    const std::string a = "fs_move_a_" + greek + ".txt", b = "fs_move_b_" + cjk + ".txt";
    write_file(a, "from a");
    write_file(b, "from b");
    nio::ifstream first(a), second(b);
    nio::ifstream moved(std::move(first));
    EXPECT_TRUE(moved.is_open());
    EXPECT_FALSE(first.is_open());
    // After this swap moved holds b and second holds a, as the two reads show; the swap further
    // down turns them back, so assigned ends up with b.
    moved.swap(second);
    std::string word;
    std::getline(moved, word);
    EXPECT_EQ(word, "from b");
    std::getline(second, word);
    EXPECT_EQ(word, "from a");
    swap(moved, second);
    EXPECT_EQ(moved.rdbuf()->is_open(), true);
    nio::filebuf* buffer = second.rdbuf();
    nio::ifstream assigned;
    assigned = std::move(second);
    // A move hands over the open file, not the buffer object: each stream keeps its own buffer at
    // its own address.
    EXPECT_NE(assigned.rdbuf(), buffer);
    EXPECT_TRUE(assigned.is_open());
    // The buffer also works on its own under a plain std::istream, which does not own it and must
    // not outlive it.
    nio::filebuf own;
    ASSERT_NE(own.open(a, std::ios::in), nullptr);
    std::istream through(&own);
    std::getline(through, word);
    EXPECT_EQ(word, "from a");
    own.close();
    moved.close();
    assigned.close();
    EXPECT_EQ(nio::remove(a.c_str()), 0);
    EXPECT_EQ(nio::remove(b.c_str()), 0);
}

// Leaves its files and a manifest of their names for the check from the
// Linux side, as the file-name tests do.
TEST(file_streams_for_the_linux_side, are_created_under_their_utf8_names)
{
    const std::string directory = "fstream_names";
    // The call reports no error when the folder exists already, so the test can run again over
    // what an earlier run left.
    std::filesystem::create_directory(nio::to_path(directory));
    nio::ofstream manifest("fstream_names.manifest", std::ios::binary);
    for (const std::string& name : {greek + ".txt", cjk + emoji, "\xC3\xBC" + greek + " x"}) {
        nio::ofstream(directory + "/" + name) << name;
        manifest << name << '\n';
    }
}

TEST(conversions, widen_and_narrow_replace_ill_formed_text_and_keep_zeros)
{
    using namespace std::string_literals;
    struct case_ {
        std::string utf8;
        std::wstring utf16;
    };
    // The s suffix keeps the zeros, which count as text here: "a\0b\0"s has four characters. The
    // last case puts non-ASCII text behind a long run of ASCII.
    const case_ cases[] = {
        {"", L""},
        {"plain", L"plain"},
        {greek + cjk + emoji, L"\u03B1\u03BB\u03C6\u03B1\u540D\u524D\U0001F600"},
        {"a\0b\0"s, L"a\0b\0"s},
        {std::string(1000, 'x') + cjk, std::wstring(1000, L'x') + L"\u540D\u524D"},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(nio::widen(c.utf8), c.utf16);
        EXPECT_EQ(nio::narrow(c.utf16), c.utf8);
    }
    // Bytes and units that no rule of replacement can keep.
    EXPECT_EQ(nio::widen("a\xFF"
                         "b\x80"),
              L"a\uFFFDb\uFFFD");
    // The zero after the replaced byte is kept and does not end the text.
    EXPECT_EQ(nio::widen("a\xFF\0b"s), L"a\uFFFD\0b"s);
    // A low surrogate with no high one before it is replaced. The literal is in two parts because
    // the hex escape would otherwise take in the "b".
    EXPECT_EQ(nio::narrow(L"a\xDC00"
                          L"b"),
              "a" + replacement + "b");
    EXPECT_EQ(nio::narrow(std::wstring(L"x\xD800")), "x" + replacement);
    // Each lone surrogate gets a replacement of its own, so three units grow to nine bytes.
    EXPECT_EQ(nio::narrow(std::wstring(3, wchar_t(0xDC00))),
              replacement + replacement + replacement);
}

// widen and narrow convert into strings sized for the longest result and
// take the length from where the conversion ends: on random text without
// zeros, short and long enough for the block loops, both give what the
// bounded conversions give with room to spare.
TEST(conversions, widen_and_narrow_agree_with_the_bounded_conversions)
{
    // The fixed seed repeats the same texts on every run, so a failure can be reproduced.
    std::mt19937 random(20261220);
    // ASCII, continuation and lead bytes mix with bytes that UTF-8 does not allow, so random picks
    // form whole, cut and ill-formed sequences. Zero is missing from both tables because the
    // comparisons below stop at the first one.
    const unsigned char bytes[] = {0x41, 0x2F, 0x7F, 0x80, 0xBF, 0xC2, 0xC3, 0xDF, 0xE0,
                                   0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA9, 0x9F};
    const wchar_t units[] = {0x41,   0x2F,   0x7F,   0x80,   0x7FF,  0x800,  0xD7FF,
                             0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
    for (int round = 0; round < 2000; ++round) {
        const std::size_t length = random() % 80;
        std::string utf8;
        std::wstring utf16;
        for (std::size_t i = 0; i < length; ++i) {
            utf8 += static_cast<char>(bytes[random() % std::size(bytes)]);
            utf16 += units[random() % std::size(units)];
        }
        // A byte yields at most one unit, so the size of the text plus one for the terminator is
        // room enough.
        std::wstring expected_wide(utf8.size() + 1, L'\0');
        ASSERT_NE(quarn::narrowio::detail::transcode_to_utf16(expected_wide.data(),
                                                              expected_wide.size(), utf8.data(),
                                                              utf8.data() + utf8.size()),
                  nullptr);
        // The expected string is padded with zeros up to its full size; c_str() ends the
        // comparison at the first of them.
        EXPECT_EQ(nio::widen(utf8), expected_wide.c_str());
        // A unit yields at most three bytes, and a surrogate pair four for its two units: 79 units
        // need at most 237 bytes and the terminator.
        std::string expected_narrow(3 * utf16.size() + 1, '\0');
        ASSERT_NE(quarn::narrowio::detail::transcode_to_utf8(expected_narrow.data(),
                                                             expected_narrow.size(), utf16.data(),
                                                             utf16.data() + utf16.size()),
                  nullptr);
        EXPECT_EQ(nio::narrow(utf16), expected_narrow.c_str());
    }
}

TEST(conversions, is_well_formed_tells_which_text_would_be_replaced)
{
    // F4 8F BF BF is U+10FFFF, the highest code point, and F4 90 80 80 lies just past it. C0 AF is
    // an overlong '/', ED A0 80 encodes a surrogate, and C3 and E2 82 stop before their sequence
    // is complete.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {greek + cjk + emoji, true},
        {"\xF4\x8F\xBF\xBF", true},
        {"a\xFF.txt", false},
        {"a\xC3", false},
        {"\xC0\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xE2\x82", false},
        {std::string(100, 'a') + "\x80", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(nio::is_well_formed(text), expected) << text;
}

TEST(conversions, std_filesystem_with_utf8_strings)
{
    const std::string directory = "paths_" + greek;
    // create_directory returns false for a folder that exists, so a leftover from an earlier run
    // has to go first.
    std::filesystem::remove_all(nio::to_path(directory));
    ASSERT_TRUE(std::filesystem::create_directory(nio::to_path(directory)));
    // A directory is listed in no specified order; sets make the comparison independent of it.
    const std::set<std::string> names = {cjk + ".txt", emoji, greek + " " + cjk};
    for (const std::string& name : names)
        nio::ofstream(directory + "/" + name) << name;
    std::set<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(nio::to_path(directory)))
        listed.insert(nio::to_utf8(entry.path().filename()));
    EXPECT_EQ(listed, names);
    // The path operator joins with the preferred separator, a backslash on Windows, although the
    // files above were opened with '/'.
    EXPECT_EQ(nio::to_utf8(nio::to_path(directory) / nio::to_path(emoji)),
              directory + "\\" + emoji);
    // Where u8path would throw, the name converts with U+FFFD.
    EXPECT_EQ(nio::to_utf8(nio::to_path("bad\xFF")), "bad" + replacement);
    std::filesystem::remove_all(nio::to_path(directory));
}
