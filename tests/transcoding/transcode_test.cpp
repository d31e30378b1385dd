#include "text.hpp"

#include <quarn/narrowio/detail/transcode.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace nd = quarn::narrowio::detail;
using namespace std::string_view_literals;
using quarn_test::wide;
using quarn_test::wide_char;
using quarn_test::wide_string;

namespace {

template <typename Out> struct bounded_result {
    std::basic_string<Out> text;
    bool fitted;
};

// The conversion one code point at a time, as the rules state it, with no
// shortcut for ASCII: what the real converters must agree with.
template <typename In, typename Out>
bounded_result<Out> element_wise(const std::vector<In>& source, std::size_t capacity)
{
    std::size_t room = capacity - 1;
    bounded_result<Out> result{{}, true};
    const In* cursor = source.data();
    const In* const end = source.data() + source.size();
    while (cursor != end) {
        Out encoded[4];
        Out* encoded_end;
        std::uint32_t cp;
        if constexpr (sizeof(In) == 1) {
            cp = nd::utf8_next_code_point(cursor, end);
            if (cp >= nd::cp_truncated)
                cp = nd::replacement_character;
            encoded_end = nd::utf16_put_code_point(cp, encoded);
        } else {
            cp = nd::utf16_next_code_point(cursor, end);
            if (cp >= nd::cp_truncated)
                cp = nd::replacement_character;
            encoded_end = nd::utf8_put_code_point(cp, encoded);
        }
        const auto width = static_cast<std::size_t>(encoded_end - encoded);
        if (room < width) {
            result.fitted = false;
            break;
        }
        result.text.append(encoded, encoded_end);
        room -= width;
    }
    return result;
}

wide_char* convert(wide_char* out, std::size_t capacity, const std::vector<char>& source)
{
    return nd::transcode_to_utf16(out, capacity, source.data(), source.data() + source.size());
}

char* convert(char* out, std::size_t capacity, const std::vector<wide_char>& source)
{
    return nd::transcode_to_utf8(out, capacity, source.data(), source.data() + source.size());
}

constexpr std::size_t guard_elements = 8;

template <typename Out> constexpr Out marker()
{
    return static_cast<Out>(0x5A);
}

// Converts into an array with guard elements after `capacity` and checks
// that they are untouched, that the text is zero-terminated and that the
// result says whether it fitted.
template <typename In, typename Out>
void expect_conversion(const std::vector<In>& source, std::size_t capacity,
                       const bounded_result<Out>& expected)
{
    std::vector<Out> out(capacity + guard_elements, marker<Out>());
    Out* result = convert(out.data(), capacity, source);
    if (capacity == 0) {
        EXPECT_EQ(result, nullptr);
    } else {
        EXPECT_EQ(result, expected.fitted ? out.data() : nullptr);
        const std::size_t length = expected.text.size();
        ASSERT_LT(length, capacity);
        EXPECT_EQ(std::basic_string<Out>(out.data(), length), expected.text);
        EXPECT_EQ(out[length], Out(0)) << "not zero-terminated after the text";
    }
    for (std::size_t i = capacity; i < out.size(); ++i)
        ASSERT_EQ(out[i], marker<Out>()) << "written past the capacity at " << i;
}

constexpr std::size_t minimal_ample = 0;

struct to_utf16_case {
    std::string_view bytes;
    std::size_t capacity; // minimal_ample: one unit per byte plus the terminator
    bool fitted;
    std::u16string_view expected;
};

const to_utf16_case to_utf16_cases[] = {
    {""sv, 1, true, u""},
    {"AB"sv, 2, false, u"A"},
    {"AB"sv, 3, true, u"AB"},
    {"\xF0\x9F\x98\x80"sv, 2, false, u""},
    {"\xF0\x9F\x98\x80"sv, 3, true, u"\xD83D\xDE00"},
    {"A\xF0\x9F\x98\x80"sv, 3, false, u"A"},
    {"A\xFF"sv, 2, false, u"A"},
    {"A\xFF"sv, 3, true, u"A\uFFFD"},
    {"\x41\x00\x42"sv, minimal_ample, true, u"\u0041\u0000\u0042"sv},
    // How many U+FFFD a damaged sequence gives, and that the byte which broke
    // it survives.
    {"\xC3\x41\x42"sv, minimal_ample, true, u"\uFFFD\u0041\u0042"},
    {"\xE2\x82\x41"sv, minimal_ample, true, u"\uFFFD\u0041"},
    {"\xE2\x41\x82"sv, minimal_ample, true, u"\uFFFD\u0041\uFFFD"},
    {"\xC3\xC3\xA9"sv, minimal_ample, true, u"\uFFFD\u00E9"},
    {"\xE0\x80\x41"sv, minimal_ample, true, u"\uFFFD\u0041"},
    {"\xED\xA0\x41"sv, minimal_ample, true, u"\uFFFD\u0041"},
    {"\xC3\x00\x41"sv, minimal_ample, true, u"\uFFFD\u0000\u0041"sv},
    {"sub\xC3/inside.txt"sv, minimal_ample, true, u"sub\uFFFD/inside.txt"},
    {"\xC3\x41\x42"sv, 2, false, u"\uFFFD"},
    {"\xC0\x80"sv, minimal_ample, true, u"\uFFFD\uFFFD"},
    {"\xE0\x80\x80"sv, minimal_ample, true, u"\uFFFD\uFFFD\uFFFD"},
    {"\xE0\x9F\xBF"sv, minimal_ample, true, u"\uFFFD\uFFFD\uFFFD"},
    {"\xED\xA0\x80"sv, minimal_ample, true, u"\uFFFD\uFFFD\uFFFD"},
    {"\xF0\x80\x80\x80"sv, minimal_ample, true, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"\xF0\x8F\xBF\xBF"sv, minimal_ample, true, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"\xF4\x90\x80\x80"sv, minimal_ample, true, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"\xF5\x80\x80\x80"sv, minimal_ample, true, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"\xFF\xFE"sv, minimal_ample, true, u"\uFFFD\uFFFD"},
    {"A\xC3"sv, minimal_ample, true, u"A\uFFFD"},
    {"A\xE2\x82"sv, minimal_ample, true, u"A\uFFFD"},
    {"A\xF0\x9F\x98"sv, minimal_ample, true, u"A\uFFFD"},
    // Where the block loops decide: a two-byte letter that starts in a block's
    // last byte after damage, and an overlong four-byte form after whole ones.
    {"\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\xC3\xA9"
     "aaaaaaaaaaaaaaaa"sv,
     minimal_ample, true,
     u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"
     u"\u00E9aaaaaaaaaaaaaaaa"},
    {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x80\x80\x80"
     "aaaaaaaaaaaaaaaa"sv,
     minimal_ample, true,
     u"\xD83D\xDE00\xD83D\xDE00\xD83D\xDE00\uFFFD\uFFFD\uFFFD\uFFFD"
     "aaaaaaaaaaaaaaaa"},
    // Well-formed edges.
    {"\xC2\x80\xDF\xBF"sv, minimal_ample, true, u"\u0080\u07FF"},
    {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80"sv, minimal_ample, true, u"\u0800\uD7FF\uE000"},
    {"\xEF\xBB\xBF\xEF\xBF\xBF"sv, minimal_ample, true, u"\uFEFF\uFFFF"},
    {"\xF4\x8F\xBF\xBF"sv, minimal_ample, true, u"\xDBFF\xDFFF"},
};

void PrintTo(const to_utf16_case& c, std::ostream* os)
{
    *os << quarn_test::hex(c.bytes) << ", capacity " << c.capacity;
}

class utf8_to_utf16 : public testing::TestWithParam<to_utf16_case> {};

TEST_P(utf8_to_utf16, gives_the_longest_whole_prefix_and_stays_in_bounds)
{
    const auto& c = GetParam();
    const std::vector<char> source(c.bytes.begin(), c.bytes.end());
    const std::size_t capacity = c.capacity == minimal_ample ? source.size() + 1 : c.capacity;
    expect_conversion<char, wide_char>(source, capacity, {wide(c.expected), c.fitted});
}

INSTANTIATE_TEST_SUITE_P(cases, utf8_to_utf16, testing::ValuesIn(to_utf16_cases));

struct to_utf8_case {
    std::u16string_view units;
    std::size_t capacity; // minimal_ample: three bytes per unit plus the terminator
    bool fitted;
    std::string_view expected;
};

const to_utf8_case to_utf8_cases[] = {
    {u"", 1, true, ""sv},
    {u"\u0041\u20AC\u0042", 5, false, "\x41\xE2\x82\xAC"sv},
    {u"\u0041\u20AC\u0042", 6, true, "\x41\xE2\x82\xAC\x42"sv},
    {u"\u20AC", 3, false, ""sv},
    {u"\u20AC", 4, true, "\xE2\x82\xAC"sv},
    {u"\xD83D\xDE00", 4, false, ""sv},
    {u"\xD83D\xDE00", 5, true, "\xF0\x9F\x98\x80"sv},
    {u"\xDC00", 3, false, ""sv},
    {u"\xDC00", 4, true, "\xEF\xBF\xBD"sv},
    {u"\u0041\u0000\u0042"sv, minimal_ample, true, "\x41\x00\x42"sv},
    {u"\xDC00", minimal_ample, true, "\xEF\xBF\xBD"sv},
    {u"\u0041\xD800", minimal_ample, true, "\x41\xEF\xBF\xBD"sv},
    {u"\xD800\u0041", minimal_ample, true, "\xEF\xBF\xBD\x41"sv},
    {u"\xD800\xD800\xDC00", minimal_ample, true, "\xEF\xBF\xBD\xF0\x90\x80\x80"sv},
    {u"\u0061\xD800\u0063", minimal_ample, true, "\x61\xEF\xBF\xBD\x63"sv},
    {u"\xD800\u0041", 4, false, "\xEF\xBF\xBD"sv},
    {u"\xD83D\xDE00", minimal_ample, true, "\xF0\x9F\x98\x80"sv},
    {u"\xDBFF\xDFFF", minimal_ample, true, "\xF4\x8F\xBF\xBF"sv},
    {u"\uFFFF", minimal_ample, true, "\xEF\xBF\xBF"sv},
    {u"\u007F\u0080\u07FF\u0800", minimal_ample, true, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"sv},
};

void PrintTo(const to_utf8_case& c, std::ostream* os)
{
    *os << quarn_test::hex(c.units) << ", capacity " << c.capacity;
}

class utf16_to_utf8 : public testing::TestWithParam<to_utf8_case> {};

TEST_P(utf16_to_utf8, gives_the_longest_whole_prefix_and_stays_in_bounds)
{
    const auto& c = GetParam();
    const wide_string units = wide(c.units);
    const std::vector<wide_char> source(units.begin(), units.end());
    const std::size_t capacity = c.capacity == minimal_ample ? 3 * source.size() + 1 : c.capacity;
    expect_conversion<wide_char, char>(source, capacity, {std::string(c.expected), c.fitted});
}

INSTANTIATE_TEST_SUITE_P(cases, utf16_to_utf8, testing::ValuesIn(to_utf8_cases));

TEST(capacity_zero, returns_null_and_writes_nothing)
{
    const std::vector<char> bytes{'A'};
    expect_conversion<char, wide_char>(bytes, 0, {{}, false});
    const std::vector<wide_char> units{wide_char('A')};
    expect_conversion<wide_char, char>(units, 0, {{}, false});
}

// The ASCII shortcut works in blocks of 8 bytes or 4 units; these sources put
// runs of every length around those blocks next to a non-ASCII element, and
// every capacity from nothing to more than enough cuts them at every place.
std::vector<std::size_t> run_lengths()
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 18; ++n)
        lengths.push_back(n);
    for (std::size_t n : {23, 24, 25, 31, 32, 33})
        lengths.push_back(n);
    return lengths;
}

template <typename In> std::vector<In> ascii_run(std::size_t length, char first)
{
    std::vector<In> run;
    for (std::size_t i = 0; i < length; ++i)
        run.push_back(static_cast<In>(first + static_cast<char>(i % 26)));
    return run;
}

template <typename In, typename Out>
void expect_element_wise_result(const std::vector<std::vector<In>>& middles)
{
    // A run of a whole block after the element may end the source with it.
    const std::size_t after_lengths[] = {0, 1, 7, 8, 9, 15, 16, 17};
    for (std::size_t before : run_lengths()) {
        for (const auto& middle : middles) {
            for (std::size_t after : after_lengths) {
                std::vector<In> source = ascii_run<In>(before, 'a');
                source.insert(source.end(), middle.begin(), middle.end());
                const auto tail = ascii_run<In>(after, 'A');
                source.insert(source.end(), tail.begin(), tail.end());
                const std::size_t ample = 4 * source.size() + 1;
                const std::size_t full = element_wise<In, Out>(source, ample).text.size();
                // Every capacity that cuts the text, and room to spare, with
                // which the block loops run up to the end of the source.
                std::vector<std::size_t> capacities(full + 3);
                std::iota(capacities.begin(), capacities.end(), std::size_t{0});
                capacities.push_back(std::max(ample, full + 3));
                for (std::size_t capacity : capacities) {
                    SCOPED_TRACE(testing::Message()
                                 << "run " << before << ", middle of " << middle.size() << ", run "
                                 << after << ", capacity " << capacity);
                    if (capacity == 0)
                        expect_conversion<In, Out>(source, 0, {{}, false});
                    else
                        expect_conversion<In, Out>(source, capacity,
                                                   element_wise<In, Out>(source, capacity));
                    if (testing::Test::HasFatalFailure())
                        return;
                }
            }
        }
    }
}

std::vector<char> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

TEST(ascii_blocks_to_utf16, agree_with_the_element_wise_conversion)
{
    expect_element_wise_result<char, wide_char>({
        bytes_of(""sv),
        bytes_of("\x00"sv),
        bytes_of("\x7F"sv),
        bytes_of("\x80"sv),
        bytes_of("\xFF"sv),
        bytes_of("\xC3\xA9"sv),
        bytes_of("\xC3"sv),
        bytes_of("\xE2\x82"sv),
        bytes_of("\xE2\x82\xAC"sv),
        bytes_of("\xF0\x9F\x98\x80"sv),
        bytes_of("\xED\xA0\x80"sv),
    });
}

std::vector<wide_char> units_of(std::u16string_view text)
{
    return {text.begin(), text.end()};
}

TEST(ascii_blocks_to_utf8, agree_with_the_element_wise_conversion)
{
    // 0180 and 4100 have no bit 7 set in one of their bytes: a block test
    // must look at all nine high bits of a unit.
    expect_element_wise_result<wide_char, char>({
        units_of(u""),
        units_of(u"\u0000"sv),
        units_of(u"\u007F"),
        units_of(u"\u0080"),
        units_of(u"\u00FF"),
        units_of(u"\u0100"),
        units_of(u"\u0180"),
        units_of(u"\u4100"),
        units_of(u"\u8000"),
        units_of(u"\u20AC"),
        units_of(u"\xD800"),
        units_of(u"\xDC00"),
        units_of(u"\xD83D\xDE00"),
        units_of(u"\uFFFF"),
    });
}

// `units` and their UTF-8 form, each converted at every capacity from one
// to one past what the text and its terminator take, as the element-wise
// conversion converts them.
void expect_both_directions_at_every_capacity(const std::vector<wide_char>& units)
{
    const std::string utf8 = element_wise<wide_char, char>(units, 3 * units.size() + 1).text;
    const std::vector<char> bytes(utf8.begin(), utf8.end());
    for (std::size_t capacity = 1; capacity <= utf8.size() + 2; ++capacity) {
        SCOPED_TRACE(testing::Message() << "capacity " << capacity);
        expect_conversion<wide_char, char>(units, capacity,
                                           element_wise<wide_char, char>(units, capacity));
        expect_conversion<char, wide_char>(bytes, capacity,
                                           element_wise<char, wide_char>(bytes, capacity));
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// Words of two-byte letters parted by gaps of ASCII, as in Cyrillic, Greek or
// Hebrew prose, and of three-byte ones as in Chinese or Japanese: the block
// loops take a word and the gap after it together and stop at a long gap or
// a wider element (from U+8000 up too, as a fullwidth comma, which a signed
// comparison would take for ASCII), or where a block of source or room no
// longer remains.
// Words and gaps of every length up to past a block put each gap at every
// place in a block, and every capacity cuts the text at every place.
std::vector<wide_char> words(wide_char first_letter, std::size_t longest_gap, wide_char wider)
{
    std::vector<wide_char> units;
    for (std::size_t word = 1; word <= 17; ++word) {
        for (std::size_t i = 0; i < word; ++i)
            units.push_back(static_cast<wide_char>(first_letter + (word + i) % 32));
        for (std::size_t i = 0; i < 1 + word % longest_gap; ++i)
            units.push_back(static_cast<wide_char>(i == 0 ? ' ' : '.'));
        if (word % 7 == 0)
            units.push_back(word == 7 ? static_cast<wide_char>(0x00E9) : wider);
    }
    return units;
}

TEST(words_of_wide_letters, convert_as_the_element_wise_conversion_in_both_directions)
{
    for (wide_char first_letter : {0x0430, 0x4E00})
        for (std::size_t longest_gap : {1, 2, 5})
            for (wide_char wider : {0x00E9, 0x20AC, 0xFF0C, 0xD800}) {
                SCOPED_TRACE(testing::Message()
                             << "letters from " << static_cast<unsigned>(first_letter)
                             << ", gaps up to " << longest_gap << ", wider unit "
                             << static_cast<unsigned>(wider));
                expect_both_directions_at_every_capacity(words(first_letter, longest_gap, wider));
                if (testing::Test::HasFatalFailure())
                    return;
            }
}

// Latin text with marks: ASCII words with one letter of two or three bytes,
// or two in a row of either width, as in Vietnamese, a letter before a
// four-byte one, and a byte order mark first. Every capacity again.
TEST(latin_words_with_marks, convert_as_the_element_wise_conversion_in_both_directions)
{
    const std::u16string_view marks[] = {u"\u00E9",           u"\u1EC7",          u"\u01B0\u1EDD",
                                         u"\u1EDD\u01B0",     u"\u00E9\u00E8",    u"\u1EC7\u1EDD",
                                         u"\u00E9\U0001F600", u"\u1EC7\U0001F600"};
    std::vector<wide_char> units{0xFEFF};
    for (std::size_t word = 1; word <= 40; ++word) {
        for (std::size_t i = 0; i < 1 + word % 9; ++i) {
            if (i == word % 4)
                units.insert(units.end(), marks[word % 8].begin(), marks[word % 8].end());
            else
                units.push_back(static_cast<wide_char>('a' + (word + i) % 26));
        }
        units.push_back(word % 5 == 0 ? ',' : ' ');
    }
    expect_both_directions_at_every_capacity(units);
}

// A damaged or excluded sequence at every place of a run of letters: the
// block loops take the letters before it and the rule the rest. Overlong and
// surrogate forms of three bytes have well-formed lead and continuation bits.
TEST(damage_within_words, converts_as_the_element_wise_conversion)
{
    const std::string_view letters[] = {"\xD0\xB0"sv, "\xE4\xB8\x80"sv, "\xED\x95\x9C"sv,
                                        "\xE0\xA4\x95"sv};
    const std::string_view damage[] = {"\xE0\x80\x80"sv, "\xED\xA0\x80"sv, "\xC1\xBF"sv,
                                       "\xE4\xB8"sv,     "\x80"sv,         "\xF0\x9F\x98"sv,
                                       "\xE4\x41\x80"sv, "\xD0 "sv};
    for (std::string_view letter : letters)
        for (std::string_view bad : damage)
            for (std::size_t at = 0; at <= 12; ++at) {
                std::string text;
                for (std::size_t i = 0; i < 12; ++i) {
                    if (i == at)
                        text += bad;
                    text += letter;
                }
                text += " ";
                text += letter;
                text += letter;
                text += std::string(20, 'x');
                const std::vector<char> bytes(text.begin(), text.end());
                SCOPED_TRACE(testing::Message() << "damage " << (&bad - damage) << " at " << at
                                                << " among letters " << (&letter - letters));
                expect_conversion<char, wide_char>(
                    bytes, bytes.size() + 1,
                    element_wise<char, wide_char>(bytes, bytes.size() + 1));
                if (testing::Test::HasFatalFailure())
                    return;
            }
}

// Every source of up to four elements drawn from `alphabet`, in turn. The
// alphabets leave out 0, so that the output's terminator marks its end.
template <typename In, typename Check>
void for_every_short_source(const std::vector<In>& alphabet, Check check)
{
    std::vector<std::size_t> digits;
    for (;;) {
        std::vector<In> source;
        for (std::size_t d : digits)
            source.push_back(alphabet[d]);
        check(source);
        if (testing::Test::HasFatalFailure())
            return;
        std::size_t i = 0;
        while (i < digits.size() && ++digits[i] == alphabet.size())
            digits[i++] = 0;
        if (i == digits.size()) {
            if (digits.size() == 4)
                return;
            digits.push_back(0);
        }
    }
}

// Whatever the damage, every ASCII byte of the source reaches the output, in
// order: ill-formed text never takes the character after it.
TEST(no_ascii_byte, is_lost_from_utf8)
{
    const std::vector<char> alphabet = bytes_of("\x01\x41\x7F\x80\xA9\xBF\xC0\xC2\xC3\xDF\xE0\xE2"
                                                "\xED\xF0\xF4\xFF"sv);
    for_every_short_source(alphabet, [](const std::vector<char>& source) {
        std::vector<wide_char> out(source.size() + 1);
        ASSERT_NE(convert(out.data(), out.size(), source), nullptr);
        std::u16string ascii_in, ascii_out;
        for (char c : source)
            if (static_cast<unsigned char>(c) < 0x80)
                ascii_in += static_cast<char16_t>(c);
        for (const wide_char* u = out.data(); *u != 0; ++u)
            if (*u < 0x80)
                ascii_out += static_cast<char16_t>(*u);
        ASSERT_EQ(ascii_out, ascii_in)
            << quarn_test::hex(std::string_view(source.data(), source.size()));
    });
}

// From UTF-16, every unit that is not a surrogate reaches the output, in order.
TEST(no_unit_outside_the_surrogates, is_lost_from_utf16)
{
    const std::vector<wide_char> alphabet = units_of(u"\u0001\u0041\u007F\u0080\u07FF\u0800\uFFFD"
                                                     u"\xD800\xDBFF\xDC00\xDFFF\uE000\uFFFF"sv);
    for_every_short_source(alphabet, [](const std::vector<wide_char>& source) {
        std::vector<char> out(3 * source.size() + 1);
        ASSERT_NE(convert(out.data(), out.size(), source), nullptr);
        // U+FFFD stands for a surrogate or itself, so it is left out on both sides.
        std::u32string kept_in, kept_out;
        for (wide_char u : source) {
            const std::uint32_t unit = static_cast<std::uint16_t>(u);
            if ((unit < 0xD800 || unit > 0xDFFF) && unit != 0xFFFD)
                kept_in += static_cast<char32_t>(unit);
        }
        const char* cursor = out.data();
        const char* const end = out.data() + std::char_traits<char>::length(out.data());
        while (cursor < end) {
            const std::uint32_t cp = nd::utf8_next_code_point(cursor, end);
            if (cp < 0x10000 && cp != 0xFFFD)
                kept_out += static_cast<char32_t>(cp);
        }
        ASSERT_EQ(kept_out, kept_in);
    });
}

} // namespace
