/*
 * Drives a console output buffer through std::ostream and checks the UTF-16 it hands on. Bytes
 * gather in the put area; a flush, finish or a byte that finds the area full converts them and
 * passes the result to write_wide, which recording_buffer overrides to keep each call's text and
 * to fail on request. The tests check both those calls and the bytes still pending, since a UTF-8
 * sequence cut short stays behind until later bytes complete or break it. The last groups copy and
 * move buffers, and send random text in random pieces.
 */
#include "unicode_text.hpp"

#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/console_buffers.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace nd = quarn::narrowio::detail;
using namespace std::string_literals;

namespace {

// Records what each write_wide call receives; fails the calls it is told to.
class recording_buffer : public nd::console_output_buffer_base {
public:
    std::vector<std::u16string> calls;
    int failures_to_come = 0;

    // Joins failed calls too, so text sent again after a failure would appear twice; tests with
    // failures compare calls instead.
    std::u16string delivered() const
    {
        std::u16string all;
        for (const auto& call : calls)
            all += call;
        return all;
    }

    // Before the first write pbase() is null, which counts as nothing pending.
    std::string pending() const { return pbase() ? std::string(pbase(), pptr()) : std::string(); }

    // True when the put area lies inside this very object, or when there is none yet. A copy still
    // pointing into its source would fail this.
    bool put_area_is_own() const
    {
        const auto* self = reinterpret_cast<const char*>(this);
        return pbase() == nullptr ||
               (pbase() >= self && epptr() <= self + sizeof(recording_buffer));
    }

    int call_overflow(int c) { return overflow(c); }

    // Stands in for a put area larger than the buffer's own array.
    void fill_put_area_from(std::vector<char>& storage)
    {
        // setp puts the write position at the start; pbump then moves it to the end, so the area
        // counts as full. The vector must outlive the use of this area.
        setp(storage.data(), storage.data() + storage.size());
        pbump(static_cast<int>(storage.size()));
    }

private:
    bool write_wide(const nd::wide_char* units, std::size_t count,
                    std::size_t& units_written) override
    {
        // Recorded before the failure check, so a failed attempt shows in calls as well.
        calls.emplace_back(units, units + count);
        if (failures_to_come > 0) {
            --failures_to_come;
            return false;
        }
        // Success takes all units at once; on failure the count is left untouched.
        units_written = count;
        return true;
    }
};

class output_buffer : public testing::Test {
protected:
    // Declared before the stream that points to it, so it is built first and destroyed last.
    recording_buffer buffer;
    std::ostream out{&buffer};
};

TEST_F(output_buffer, flush_with_nothing_pending_makes_no_call)
{
    EXPECT_EQ(buffer.pubsync(), 0);
    out << "abc" << std::flush;
    EXPECT_EQ(buffer.pubsync(), 0);
    EXPECT_EQ(buffer.calls, std::vector<std::u16string>{u"abc"});
}

TEST_F(output_buffer, flush_delivers_pending_text_in_one_call)
{
    out << "h\xC3\xA9" << std::flush;
    EXPECT_EQ(buffer.calls, std::vector<std::u16string>{u"h\u00E9"});
    EXPECT_EQ(buffer.pending(), "");
    EXPECT_TRUE(out.good());
}

TEST_F(output_buffer, sequence_split_by_a_flush_is_delivered_once_whole)
{
    // The first flush has only a cut sequence to offer: it succeeds, yet still makes a call, with
    // no units. That is the empty string expected in calls.
    out << "\xC3" << std::flush;
    EXPECT_TRUE(out.good());
    EXPECT_EQ(buffer.pending(), "\xC3");
    out << "\xA9" << std::flush;
    EXPECT_EQ(buffer.calls, (std::vector<std::u16string>{u"", u"\u00E9"}));
}

TEST_F(output_buffer, kept_sequence_broken_by_later_output_leaves_that_output_whole)
{
    // E2 82 could still become U+20AC, so the flush keeps it. The x cannot continue it: both bytes
    // turn into one U+FFFD and the x survives.
    out << "\xE2\x82" << std::flush;
    out << "x" << std::flush;
    EXPECT_EQ(buffer.calls, (std::vector<std::u16string>{u"", u"\uFFFDx"}));
    EXPECT_EQ(buffer.pending(), "");
}

TEST_F(output_buffer, finish_delivers_a_sequence_still_cut_as_one_replacement)
{
    // Unlike a flush, finish does not hold back the cut E2 82. A second finish finds nothing
    // pending and adds nothing, while a failed write makes it return -1.
    out << "tail\xE2\x82";
    EXPECT_EQ(buffer.finish(), 0);
    EXPECT_EQ(buffer.delivered(), u"tail\uFFFD");
    EXPECT_EQ(buffer.pending(), "");
    EXPECT_EQ(buffer.finish(), 0);
    EXPECT_EQ(buffer.delivered(), u"tail\uFFFD");
    buffer.failures_to_come = 1;
    out << "\xC3";
    EXPECT_EQ(buffer.finish(), -1);
}

TEST(output_buffer_flush, keeps_back_a_sequence_the_end_cuts_and_nothing_else)
{
    // A tail is kept only while later bytes might complete it. In C3 C3 the second byte cannot
    // continue the first, so the first is replaced and the second kept; F5 starts no valid
    // sequence, so nothing waits for more.
    const struct {
        std::string bytes;
        std::u16string delivered;
        std::string kept;
    } cases[] = {
        {"a\xC3", u"a", "\xC3"},
        {"\xF0\x9F\x98", u"", "\xF0\x9F\x98"},
        {"\xE2\x82\xAC\xE2\x82", u"\u20AC", "\xE2\x82"},
        // Cut before the byte that would show the form overlong or a
        // surrogate, as the decoder has it.
        {"\xE0\x80", u"", "\xE0\x80"},
        {"\xED\xA0", u"", "\xED\xA0"},
        {"\xC3\xC3", u"\uFFFD", "\xC3"},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, ""},
        {"\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", ""},
        {"\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD", ""},
        {"\xC3\xA9\x80", u"\u00E9\uFFFD", ""},
        {"\xF5\x80", u"\uFFFD\uFFFD", ""},
    };
    for (const auto& c : cases) {
        recording_buffer fresh;
        // The explicit flush is needed, as destroying a std::ostream does not flush its buffer.
        std::ostream(&fresh) << c.bytes << std::flush;
        EXPECT_EQ(fresh.delivered(), c.delivered) << testing::PrintToString(c.bytes);
        EXPECT_EQ(fresh.pending(), c.kept) << testing::PrintToString(c.bytes);
    }
}

TEST_F(output_buffer, full_put_area_delivers_all_but_a_cut_sequence)
{
    // The 1023 letters and F0 fill the 1024 bytes. When 9F arrives the letters go out, F0 stays,
    // and the rest of the sequence joins it.
    const std::string ascii(1023, 'a');
    out << ascii << "\xF0\x9F\x98\x80";
    EXPECT_EQ(buffer.calls, std::vector<std::u16string>{std::u16string(1023, u'a')});
    EXPECT_EQ(buffer.pending(), "\xF0\x9F\x98\x80");
    out << std::flush;
    ASSERT_EQ(buffer.calls.size(), 2u);
    EXPECT_EQ(buffer.calls[1], (std::u16string{0xD83D, 0xDE00}));
}

TEST_F(output_buffer, long_output_goes_out_one_call_per_full_put_area)
{
    // A full area waits for the next byte, so bytes 1025 and 2049 trigger the two calls; the
    // remaining 952 need the flush.
    out << std::string(3000, 'x');
    EXPECT_EQ(buffer.calls.size(), 2u);
    out << std::flush;
    ASSERT_EQ(buffer.calls.size(), 3u);
    EXPECT_EQ(buffer.calls[0].size(), 1024u);
    EXPECT_EQ(buffer.calls[1].size(), 1024u);
    EXPECT_EQ(buffer.calls[2].size(), 3000u - 2048u);
}

struct conversion_case {
    std::string bytes;
    std::u16string units;
};

TEST_F(output_buffer, converts_each_sequence_or_replaces_it)
{
    // A sequence cut off by another character gives one U+FFFD, but overlong C0 AF and the
    // surrogate ED A0 80 give one for each byte. The s suffix keeps the text after the embedded
    // null.
    const conversion_case cases[] = {
        {"\xFF", u"\uFFFD"},
        {"\x80", u"\uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"\xE2\x82z", u"\uFFFDz"},
        {"[a\xC3.b]", u"[a\uFFFD.b]"},
        {"\xF0\x90\x80\x80", {0xD800, 0xDC00}},
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        {"\xCE\xB1\xE4\xB8\xAD", u"\u03B1\u4E2D"},
        {"a\0b"s, u"a\0b"s},
    };
    for (const auto& c : cases) {
        // The cases share one buffer, so earlier calls must go, and the check for nothing pending
        // keeps one case from leaking into the next.
        buffer.calls.clear();
        out << c.bytes << std::flush;
        EXPECT_EQ(buffer.delivered(), c.units) << testing::PrintToString(c.bytes);
        EXPECT_EQ(buffer.pending(), "");
    }
}

TEST_F(output_buffer, failed_flush_loses_nothing_and_the_next_delivers_it_whole)
{
    out << "gr\xC3\xBC\xC3";
    // One failure is for pubsync, the other for the stream's own flush, which turns it into
    // badbit.
    buffer.failures_to_come = 2;
    EXPECT_EQ(buffer.pubsync(), -1);
    out << std::flush;
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(buffer.pending(), "gr\xC3\xBC\xC3");
    // Without this the stream would stay bad and the next insertion would write nothing.
    out.clear();
    // 9F completes the kept C3 to U+00DF, so the third call carries the whole text, not just the
    // new part.
    out << "\x9F" << std::flush;
    EXPECT_TRUE(out.good());
    EXPECT_EQ(buffer.calls,
              (std::vector<std::u16string>{u"gr\u00FC", u"gr\u00FC", u"gr\u00FC\u00DF"}));
}

TEST_F(output_buffer, failed_delivery_of_a_full_area_keeps_it_and_the_new_byte_out)
{
    const std::string full(1024, 'b');
    out << full;
    buffer.failures_to_come = 1;
    // The refused c is not stored; a caller has to send it again. The next sputc retries the
    // delivery first and then stores d.
    EXPECT_EQ(buffer.sputc('c'), std::char_traits<char>::eof());
    EXPECT_EQ(buffer.pending(), full);
    EXPECT_NE(buffer.sputc('d'), std::char_traits<char>::eof());
    EXPECT_EQ(buffer.pending(), "d");
    ASSERT_EQ(buffer.calls.size(), 2u);
    EXPECT_EQ(buffer.calls[1], std::u16string(1024, u'b'));
}

TEST_F(output_buffer, overflow_stores_bytes_and_never_end_of_file)
{
    // Success is 0 here, not the byte stored. 255 must not be taken for end of file, although the
    // same bits in a signed char are -1.
    EXPECT_EQ(buffer.call_overflow(-1), 0);
    EXPECT_EQ(buffer.pending(), "");
    EXPECT_EQ(buffer.call_overflow(255), 0);
    EXPECT_EQ(buffer.pending(), "\xFF");
    EXPECT_TRUE(buffer.calls.empty());
}

TEST_F(output_buffer, put_area_beyond_the_array_size_is_refused_without_a_call)
{
    // One byte over the 1024 limit: overflow fails before write_wide and leaves the area as it
    // was.
    std::vector<char> oversized(1025, 'q');
    buffer.fill_put_area_from(oversized);
    EXPECT_EQ(buffer.call_overflow(-1), -1);
    EXPECT_TRUE(buffer.calls.empty());
    EXPECT_EQ(buffer.pending(), std::string(1025, 'q'));

    // Exactly 1024 bytes still pass, and after the delivery the put area is back in the buffer's
    // own array.
    std::vector<char> largest(1024, 'r');
    buffer.fill_put_area_from(largest);
    EXPECT_EQ(buffer.call_overflow(-1), 0);
    EXPECT_EQ(buffer.calls, std::vector<std::u16string>{std::u16string(1024, u'r')});
    EXPECT_TRUE(buffer.put_area_is_own());
}

// Each way of making one buffer from another; the source is destroyed before
// the result is used, so storage still shared would show.
using make_from = std::unique_ptr<recording_buffer> (*)(std::unique_ptr<recording_buffer>);

// In order: copy construction, move construction, copy assignment, move assignment. The
// assignments go to a buffer that has not been written to.
const make_from copies_and_moves[] = {
    [](std::unique_ptr<recording_buffer> s) { return std::make_unique<recording_buffer>(*s); },
    [](std::unique_ptr<recording_buffer> s) {
        return std::make_unique<recording_buffer>(std::move(*s));
    },
    [](std::unique_ptr<recording_buffer> s) {
        auto t = std::make_unique<recording_buffer>();
        *t = *s;
        return t;
    },
    [](std::unique_ptr<recording_buffer> s) {
        auto t = std::make_unique<recording_buffer>();
        *t = std::move(*s);
        return t;
    },
};

TEST(output_buffer_copy, has_the_pending_bytes_in_its_own_storage)
{
    for (const make_from make : copies_and_moves) {
        auto source = std::make_unique<recording_buffer>();
        // The temporary stream goes away without flushing, so all four bytes, cut sequence
        // included, are pending when the copy is made. AC later completes it in the copy.
        std::ostream(source.get()) << "ab\xE2\x82";
        std::unique_ptr<recording_buffer> copy = make(std::move(source));
        EXPECT_TRUE(copy->put_area_is_own());
        EXPECT_EQ(copy->pending(), "ab\xE2\x82");
        std::ostream(copy.get()) << "\xAC" << std::flush;
        EXPECT_EQ(copy->delivered(), u"ab\u20AC");
    }
}

TEST(output_buffer_copy, of_a_fresh_buffer_has_no_put_area)
{
    for (const make_from make : copies_and_moves) {
        std::unique_ptr<recording_buffer> copy = make(std::make_unique<recording_buffer>());
        EXPECT_EQ(copy->pending(), "");
        std::ostream(copy.get()) << "z" << std::flush;
        EXPECT_EQ(copy->delivered(), u"z");
        EXPECT_TRUE(copy->put_area_is_own());
    }
}

TEST(output_buffer_copy, leaves_the_source_as_it_was)
{
    recording_buffer source;
    std::ostream(&source) << "xy";
    recording_buffer copy(source);
    // A move leaves the source's pending bytes in place, just like a copy, and each of the three
    // then grows separately.
    recording_buffer moved(std::move(source));
    std::ostream(&copy) << "1";
    std::ostream(&moved) << "2";
    EXPECT_EQ(source.pending(), "xy");
    EXPECT_EQ(copy.pending(), "xy1");
    EXPECT_EQ(moved.pending(), "xy2");
    // Assigning a buffer to itself must keep its pending bytes.
    recording_buffer& same = copy;
    copy = same;
    EXPECT_EQ(copy.pending(), "xy1");
}

TEST(output_buffer_stress, random_text_in_random_pieces_arrives_as_its_utf16)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(20240611);
    for (int round = 0; round < 200; ++round) {
        const auto code_points = console_test::random_code_points(random, random() % 3000);
        const std::string text = console_test::utf8_of(code_points);
        recording_buffer buffer;
        std::ostream out(&buffer);
        std::size_t at = 0;
        while (at < text.size()) {
            // Pieces of 0 to 1499 bytes may split a sequence anywhere or exceed the put area; an
            // empty piece just leads to another draw.
            const std::size_t piece = std::min<std::size_t>(random() % 1500, text.size() - at);
            if (random() % 2)
                out.write(text.data() + at, static_cast<std::streamsize>(piece));
            else
                for (std::size_t i = 0; i < piece; ++i)
                    out.put(text[at + i]);
            at += piece;
            if (random() % 3 == 0)
                out << std::flush;
        }
        // The text ends on a whole sequence, so this last flush leaves nothing behind.
        out << std::flush;
        ASSERT_TRUE(out.good());
        ASSERT_EQ(buffer.delivered(), console_test::utf16_of(code_points)) << "round " << round;
        // No byte yields more than one UTF-16 unit, so 1024 bytes never give more than 1024 units.
        for (const auto& call : buffer.calls)
            ASSERT_LE(call.size(), 1024u);
    }
}

} // namespace
