/*
 * Checks the functions that decode and encode one code point of UTF-8 or UTF-16 at a time. The
 * decoder tables list, for each source, the calls expected in order, and expect_steps replays them
 * on one cursor that the decoder itself moves. The encoder table compares the announced length
 * with the elements written and looks for writes behind them. Two loops then need no table: one
 * sends each code point outside the surrogates through encoder and decoder, the other decodes all
 * byte pairs and derives the expected outcome from the lead byte.
 */
#include "text.hpp"

#include <quarn/narrowio/detail/codecs.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace nd = quarn::narrowio::detail;
using namespace std::string_view_literals;
using quarn_test::wide;
using quarn_test::wide_char;
using quarn_test::wide_string;

namespace {

constexpr std::uint32_t inv = nd::cp_invalid;
constexpr std::uint32_t cut = nd::cp_truncated;

// One decoder call: what it returns and how many elements it consumes.
struct step {
    // A code point, or inv or cut when there is none to return.
    std::uint32_t result;
    long consumed;
};

// Replays the calls in `steps` and requires them to use up the source exactly. For E2 82 41 with
// the steps {inv, 2}, {0x41, 1} the cursor goes from 0 to 2 to 3, which is the end. Char is given
// explicitly by the callers and also selects the pointer type of the decoder.
template <typename Char>
void expect_steps(const std::vector<Char>& source, const std::vector<step>& steps,
                  std::uint32_t (*next)(const Char*&, const Char*))
{
    const Char* cursor = source.data();
    const Char* const end = source.data() + source.size();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "call " << i);
        // Fatal, because a decoder called at the end consumes nothing, and every remaining step
        // would then fail as well.
        ASSERT_NE(cursor, end) << "the source ended before the expected calls";
        const Char* before = cursor;
        EXPECT_EQ(next(cursor, end), steps[i].result);
        EXPECT_EQ(cursor - before, steps[i].consumed);
    }
    // Catches a table row with too few steps, or a decoder that stopped short.
    EXPECT_EQ(cursor, end) << "elements left after the expected calls";
}

struct utf8_case {
    // Views of string literals, which live as long as the program, so copies of a case stay valid.
    // The sv suffix keeps zero bytes: "\x00"sv has one byte, while a view made from the plain
    // literal would be empty.
    std::string_view bytes;
    std::vector<step> steps;
};

// Hex escapes are greedy, so ASCII after an escape is written as its own
// literal or as an escape too.
const utf8_case utf8_cases[] = {
    {"\x41"sv, {{0x41, 1}}},
    {"\x00"sv, {{0x00, 1}}},
    {"\x7F"sv, {{0x7F, 1}}},
    {"\x41\x00\x42"sv, {{0x41, 1}, {0x00, 1}, {0x42, 1}}},
    // Lead bytes that never start a sequence.
    {"\x80"sv, {{inv, 1}}},
    {"\xBF"sv, {{inv, 1}}},
    {"\xC0\x80"sv, {{inv, 1}, {inv, 1}}},
    {"\xC1\xBF"sv, {{inv, 1}, {inv, 1}}},
    {"\xF5\x80\x80\x80"sv, {{inv, 1}, {inv, 1}, {inv, 1}, {inv, 1}}},
    {"\xFF\xFE"sv, {{inv, 1}, {inv, 1}}},
    // Well-formed, at the edges of each length and of the excluded ranges.
    {"\xC2\x80"sv, {{0x80, 2}}},
    {"\xDF\xBF"sv, {{0x7FF, 2}}},
    {"\xE0\xA0\x80"sv, {{0x800, 3}}},
    {"\xED\x9F\xBF"sv, {{0xD7FF, 3}}},
    {"\xEE\x80\x80"sv, {{0xE000, 3}}},
    {"\xEF\xBB\xBF"sv, {{0xFEFF, 3}}},
    {"\xEF\xBF\xBD"sv, {{0xFFFD, 3}}},
    {"\xEF\xBF\xBF"sv, {{0xFFFF, 3}}},
    {"\xF0\x90\x80\x80"sv, {{0x10000, 4}}},
    {"\xF0\x9F\x98\x80"sv, {{0x1F600, 4}}},
    {"\xF4\x8F\xBF\xBF"sv, {{0x10FFFF, 4}}},
    // Complete but rejected: only the lead byte is consumed, and every
    // continuation byte then fails on its own.
    {"\xE0\x80\x80"sv, {{inv, 1}, {inv, 1}, {inv, 1}}},
    {"\xE0\x9F\xBF"sv, {{inv, 1}, {inv, 1}, {inv, 1}}},
    {"\xED\xA0\x80"sv, {{inv, 1}, {inv, 1}, {inv, 1}}},
    {"\xED\xBF\xBF"sv, {{inv, 1}, {inv, 1}, {inv, 1}}},
    {"\xF0\x80\x80\x80"sv, {{inv, 1}, {inv, 1}, {inv, 1}, {inv, 1}}},
    {"\xF0\x8F\xBF\xBF"sv, {{inv, 1}, {inv, 1}, {inv, 1}, {inv, 1}}},
    {"\xF4\x90\x80\x80"sv, {{inv, 1}, {inv, 1}, {inv, 1}, {inv, 1}}},
    // Broken by a byte outside 80..BF: the sequence ends before that byte,
    // which is decoded afresh.
    {"\xC3\x41\x42"sv, {{inv, 1}, {0x41, 1}, {0x42, 1}}},
    {"\xC2\x00"sv, {{inv, 1}, {0x00, 1}}},
    {"\xC3\x00\x41"sv, {{inv, 1}, {0x00, 1}, {0x41, 1}}},
    {"\xE2\x82\x41"sv, {{inv, 2}, {0x41, 1}}},
    {"\xE2\x41\x82"sv, {{inv, 1}, {0x41, 1}, {inv, 1}}},
    {"\xE0\x80\x41"sv, {{inv, 2}, {0x41, 1}}},
    {"\xED\xA0\x41"sv, {{inv, 2}, {0x41, 1}}},
    {"\xF0\x9F\x98\x41"sv, {{inv, 3}, {0x41, 1}}},
    {"\xC3\xC3\xA9"sv, {{inv, 1}, {0xE9, 2}}},
    {"\xE2\x82\xE2\x82\xAC"sv, {{inv, 2}, {0x20AC, 3}}},
    {"\xF0\x9F\xFF"sv, {{inv, 2}, {inv, 1}}},
    // Cut off by the end: everything up to the end is consumed, even where
    // the bytes so far already rule the sequence out.
    {"\xC3"sv, {{cut, 1}}},
    {"\xE2\x82"sv, {{cut, 2}}},
    {"\xF0\x9F\x98"sv, {{cut, 3}}},
    {"\x41\xF0"sv, {{0x41, 1}, {cut, 1}}},
    {"\xE0\x80"sv, {{cut, 2}}},
    {"\xED\xA0"sv, {{cut, 2}}},
    {"\xF4\x90\x80"sv, {{cut, 3}}},
};

// GoogleTest finds this through the namespace of the argument and uses it to show the parameter of
// a failed test, so it has to stay in the same namespace as the type.
void PrintTo(const utf8_case& c, std::ostream* os)
{
    *os << quarn_test::hex(c.bytes);
}

class utf8_decoding : public testing::TestWithParam<utf8_case> {};

TEST_P(utf8_decoding, returns_and_consumes_as_the_rules_say)
{
    const auto& c = GetParam();
    // An exact-size heap copy, so that a look past the end is caught by the
    // address sanitizer on the host build.
    const std::vector<char> source(c.bytes.begin(), c.bytes.end());
    expect_steps<char>(source, c.steps, nd::utf8_next_code_point);
}

INSTANTIATE_TEST_SUITE_P(cases, utf8_decoding, testing::ValuesIn(utf8_cases));

// The cursor starts at the end, on the literal's terminator. A decoder that read before comparing
// with the end would return 0 and move on by one.
TEST(utf8_decoding_at_end, returns_truncated_and_leaves_the_cursor)
{
    const char text[] = "A";
    const char* cursor = text + 1;
    EXPECT_EQ(nd::utf8_next_code_point(cursor, text + 1), nd::cp_truncated);
    EXPECT_EQ(cursor, text + 1);
}

struct utf16_case {
    std::u16string_view units;
    std::vector<step> steps;
};

const utf16_case utf16_cases[] = {
    {u"\u0041", {{0x41, 1}}},
    {u"\u0000"sv, {{0x00, 1}}},
    {u"\uD7FF", {{0xD7FF, 1}}},
    {u"\uE000", {{0xE000, 1}}},
    {u"\uFFFD", {{0xFFFD, 1}}},
    {u"\uFFFF", {{0xFFFF, 1}}},
    {u"\xD800\xDC00", {{0x10000, 2}}},
    {u"\xD83D\xDE00", {{0x1F600, 2}}},
    {u"\xDBFF\xDFFF", {{0x10FFFF, 2}}},
    {u"\xDC00", {{inv, 1}}},
    {u"\xDFFF\x0041", {{inv, 1}, {0x41, 1}}},
    {u"\xD800", {{cut, 1}}},
    {u"\x0041\xDBFF", {{0x41, 1}, {cut, 1}}},
    // A high surrogate without its low one is rejected alone; the unit
    // after it is decoded afresh.
    {u"\xD800\x0041", {{inv, 1}, {0x41, 1}}},
    {u"\xD800\x0000"sv, {{inv, 1}, {0x00, 1}}},
    {u"\xD800\xD800\xDC00", {{inv, 1}, {0x10000, 2}}},
    {u"\xDBFF\xDBFF", {{inv, 1}, {cut, 1}}},
    {u"\xDC00\xD800", {{inv, 1}, {cut, 1}}},
};

void PrintTo(const utf16_case& c, std::ostream* os)
{
    *os << quarn_test::hex(c.units);
}

class utf16_decoding : public testing::TestWithParam<utf16_case> {};

TEST_P(utf16_decoding, returns_and_consumes_as_the_rules_say)
{
    // The table holds char16_t, while the decoder takes the library's own unit type, so the units
    // are copied over one by one first.
    const wide_string units = wide(GetParam().units);
    const std::vector<wide_char> source(units.begin(), units.end());
    expect_steps<wide_char>(source, GetParam().steps, nd::utf16_next_code_point);
}

INSTANTIATE_TEST_SUITE_P(cases, utf16_decoding, testing::ValuesIn(utf16_cases));

struct encoding_case {
    std::uint32_t code_point;
    std::string_view utf8;
    std::u16string_view utf16;
};

// Rows on both sides of each change of length: 7F and 80 take one and two bytes, 7FF and 800 two
// and three, FFFF and 10000 three and four. The last pair also goes from one UTF-16 unit to two.
const encoding_case encoding_cases[] = {
    {0x0000, "\x00"sv, u"\u0000"sv},
    {0x007F, "\x7F"sv, u"\u007F"},
    {0x0080, "\xC2\x80"sv, u"\u0080"},
    {0x07FF, "\xDF\xBF"sv, u"\u07FF"},
    {0x0800, "\xE0\xA0\x80"sv, u"\u0800"},
    {0x20AC, "\xE2\x82\xAC"sv, u"\u20AC"},
    {0xD7FF, "\xED\x9F\xBF"sv, u"\uD7FF"},
    {0xE000, "\xEE\x80\x80"sv, u"\uE000"},
    {0xFFFD, "\xEF\xBF\xBD"sv, u"\uFFFD"},
    {0xFFFF, "\xEF\xBF\xBF"sv, u"\uFFFF"},
    {0x10000, "\xF0\x90\x80\x80"sv, u"\xD800\xDC00"},
    {0x1F600, "\xF0\x9F\x98\x80"sv, u"\xD83D\xDE00"},
    {0x10FFFF, "\xF4\x8F\xBF\xBF"sv, u"\xDBFF\xDFFF"},
};

void PrintTo(const encoding_case& c, std::ostream* os)
{
    *os << "U+" << std::hex << c.code_point;
}

class encoding : public testing::TestWithParam<encoding_case> {};

TEST_P(encoding, writes_exactly_the_standard_form)
{
    const auto& c = GetParam();
    // The length functions have to agree with the table independently of what the put functions
    // write below.
    EXPECT_EQ(static_cast<std::size_t>(nd::utf8_sequence_length(c.code_point)), c.utf8.size());
    EXPECT_EQ(static_cast<std::size_t>(nd::utf16_sequence_length(c.code_point)), c.utf16.size());

    // Twice the longest sequence, so at least four marker bytes remain behind the text. For U+20AC
    // three bytes are written and the other five must still be 5A.
    char bytes[8];
    std::fill(std::begin(bytes), std::end(bytes), '\x5A');
    const char* bytes_end = nd::utf8_put_code_point(c.code_point, bytes);
    EXPECT_EQ(std::string_view(bytes, static_cast<std::size_t>(bytes_end - bytes)), c.utf8);
    for (const char* p = bytes_end; p != std::end(bytes); ++p)
        EXPECT_EQ(*p, '\x5A') << "written past the sequence";

    // A code point takes at most two units, so at least two markers remain to be checked.
    wide_char units[4];
    std::fill(std::begin(units), std::end(units), wide_char(0x5A5A));
    wide_char* units_end = nd::utf16_put_code_point(c.code_point, units);
    EXPECT_EQ(wide_string(units, units_end), wide(c.utf16));
    for (const wide_char* p = units_end; p != std::end(units); ++p)
        EXPECT_EQ(*p, wide_char(0x5A5A)) << "written past the sequence";
}

INSTANTIATE_TEST_SUITE_P(cases, encoding, testing::ValuesIn(encoding_cases));

// Surrogates are code points without a well-formed encoding in UTF-8 or UTF-16, so the round trip
// has to leave them out.
bool is_surrogate(std::uint32_t cp)
{
    return cp >= 0xD800 && cp <= 0xDFFF;
}

TEST(every_code_point, decodes_back_from_both_forms_whole)
{
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (is_surrogate(cp))
            continue;
        char bytes[4];
        const char* bytes_end = nd::utf8_put_code_point(cp, bytes);
        // ASSERT stops at the first bad code point; with EXPECT, one mistake in the encoder could
        // report more than a million failures.
        ASSERT_EQ(bytes_end - bytes, nd::utf8_sequence_length(cp)) << std::hex << cp;
        const char* byte_cursor = bytes;
        ASSERT_EQ(nd::utf8_next_code_point(byte_cursor, bytes_end), cp) << std::hex << cp;
        // The value alone is not enough: the decoder must also have consumed every byte that the
        // encoder wrote.
        ASSERT_EQ(byte_cursor, bytes_end) << std::hex << cp;

        wide_char units[2];
        wide_char* units_end = nd::utf16_put_code_point(cp, units);
        ASSERT_EQ(units_end - units, nd::utf16_sequence_length(cp)) << std::hex << cp;
        const wide_char* unit_cursor = units;
        ASSERT_EQ(nd::utf16_next_code_point(unit_cursor, units_end), cp) << std::hex << cp;
        ASSERT_EQ(unit_cursor, units_end) << std::hex << cp;
    }
}

TEST(every_two_byte_input, is_decoded_or_rejected_as_a_whole_sequence_or_byte)
{
    // Over all byte pairs: a result is either one whole two-byte character
    // (the pair is its only encoding), a start cut off by the end, or a
    // single-byte outcome that leaves the second byte to the next call.
    for (unsigned lead = 0; lead < 256; ++lead) {
        for (unsigned next = 0; next < 256; ++next) {
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(next)};
            const char* cursor = pair;
            const std::uint32_t cp = nd::utf8_next_code_point(cursor, pair + 2);
            const long consumed = cursor - pair;
            // Encoding the result again must give the same pair. C3 A9 decodes to E9, which is
            // written as C3 A9. Had C0 80 been accepted as U+0000, the encoder would write one
            // byte instead of two and the test would fail.
            if (cp < nd::cp_truncated && consumed == 2) {
                char again[4];
                ASSERT_EQ(nd::utf8_put_code_point(cp, again) - again, 2);
                ASSERT_EQ(std::string_view(again, 2), std::string_view(pair, 2));
            } else if (lead >= 0xC2 && lead <= 0xDF) {
                // Pairs with a valid second byte were handled above, so here the second byte is no
                // continuation, as in C3 41: the lead is rejected alone and 41 is left.
                ASSERT_EQ(cp, nd::cp_invalid) << std::hex << lead << ' ' << next;
                ASSERT_EQ(consumed, 1) << std::hex << lead << ' ' << next;
            } else if (lead >= 0xE0 && lead <= 0xF4) {
                // True for 80..BF, whose top two bits are 10. E2 82 is cut off by the end with
                // both bytes consumed; E2 41 is invalid after one. E0 80 counts as cut off too,
                // although no third byte could complete it.
                const bool continues = (next & 0xC0) == 0x80;
                ASSERT_EQ(cp, continues ? nd::cp_truncated : nd::cp_invalid);
                ASSERT_EQ(consumed, continues ? 2 : 1) << std::hex << lead << ' ' << next;
            } else {
                // ASCII leads stand for themselves; 80..C1 and F5..FF start no sequence and are
                // rejected singly, whatever follows.
                ASSERT_EQ(consumed, 1) << std::hex << lead << ' ' << next;
                ASSERT_EQ(cp, lead < 0x80 ? lead : nd::cp_invalid);
            }
        }
    }
}

} // namespace
