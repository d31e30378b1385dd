/*
 * Checks how the console input buffer turns UTF-16 batches into the UTF-8 bytes a stream reads,
 * with scripted or random batches in place of a console. The test buffers override read_wide,
 * which the base class calls when it has no bytes left; the tests read through std::istream or the
 * streambuf calls and compare the bytes, and in places the request sizes and where the bytes are
 * stored. End of file is not final: after clear() the stream asks for another batch, so one script
 * can hold several segments. Copies, moves and a randomized comparison with a separate conversion
 * follow.
 */
#include "unicode_text.hpp"

#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/console_buffers.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <istream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace nd = quarn::narrowio::detail;
using namespace std::string_literals;

namespace {

constexpr int eof = std::char_traits<char>::eof();

// One console read: the units it delivers, or nullopt for a failed read.
using batch = std::optional<std::u16string>;

// Serves scripted batches; once the script is used up every read fails.
class scripted_buffer : public nd::console_input_buffer_base {
public:
    explicit scripted_buffer(std::vector<batch> batches = {})
        : script(batches.begin(), batches.end())
    {
    }

    // Batches leave from the front. The script is copied along with the buffer, so a copy goes on
    // with the batches its source had not yet read.
    std::deque<batch> script;
    // The size asked for by each read, failed ones included. 1024 is a full request; 1023 shows
    // that a high surrogate is held and takes up one unit.
    std::vector<std::size_t> requests;
    int reads_past_script = 0;

    bool has_get_area() const { return eback() != nullptr; }
    std::string unread() const { return std::string(gptr(), egptr()); }

    // True when the get area lies inside this object. It is false for bytes in the put-back store,
    // without a get area, and for a copy still pointing into its source.
    bool reads_from_own_array() const
    {
        const auto* self = reinterpret_cast<const char*>(this);
        return eback() >= self && egptr() <= self + sizeof(scripted_buffer);
    }

    // Opens the protected call to the tests, which can then pass end of file or skip the in-place
    // step that sputbackc tries first.
    int call_pbackfail(int c) { return pbackfail(c); }

private:
    bool read_wide(nd::wide_char* dest, std::size_t count, std::size_t& units_read) override
    {
        requests.push_back(count);
        if (script.empty()) {
            ++reads_past_script;
            return false;
        }
        // Copied, because pop_front destroys the element. A scripted failure is popped as well, so
        // it happens once and the next read gets the batch after it.
        const batch next = script.front();
        script.pop_front();
        if (!next)
            return false;
        EXPECT_LE(next->size(), count);
        std::copy(next->begin(), next->end(), dest);
        // An empty batch is a successful read of 0 units, a different case from the failed read
        // above.
        units_read = next->size();
        return true;
    }
};

// What the stream reads between two ends of file, up to the read past the
// end of the script.
std::vector<std::string> read_segments(scripted_buffer& buffer)
{
    std::istream in(&buffer);
    std::vector<std::string> segments;
    do {
        std::string segment;
        char c;
        while (in.get(c))
            segment += c;
        // Without this the stream would refuse every later get before reaching the buffer,
        // reads_past_script would stay 0 and the loop would not end. The last segment is the one
        // cut off by the read past the script, so it may be empty.
        in.clear();
        segments.push_back(segment);
    } while (buffer.reads_past_script == 0);
    return segments;
}

std::string read_to_end_of_file(nd::console_input_buffer_base& buffer)
{
    std::istream in(&buffer);
    std::string text;
    char c;
    while (in.get(c))
        text += c;
    return text;
}

struct segments_case {
    const char* what;
    std::vector<batch> batches;
    std::vector<std::string> segments;
};

void expect_segments(const segments_case& c)
{
    scripted_buffer buffer(c.batches);
    EXPECT_EQ(read_segments(buffer), c.segments) << c.what;
}

// Ctrl+Z counts as end of file when it is the first unit of a batch, carriage returns aside, and
// the batch starts a line; the rest of that batch is dropped. An end of file from an empty batch
// also starts a line, while a failed read leaves the position as it was: "ab", failure, Ctrl+Z
// reads as "ab" and then as a plain 0x1A byte.
TEST(input_buffer, drops_carriage_returns_and_ends_a_batch_of_ctrl_z_at_line_start)
{
    // Fills a whole request without a line feed, so the Ctrl+Z after it opens a new batch but
    // still stands in the middle of a line.
    const std::u16string long_line(1024, u'a');
    const segments_case cases[] = {
        {"CR dropped, line start kept", {u"abc\r\n", u"\x1a\r\n", u"x\n"}, {"abc\n", "x\n"}},
        {"first batch", {u"\x1a\r\n", u"\x1a"}, {"", "", ""}},
        {"CR before Ctrl+Z", {u"\r\x1a\n", u"ok"}, {"", "ok"}},
        {"Ctrl+Z after a letter", {u"a\x1a\r\n"}, {"a\x1a\n"}},
        {"Ctrl+Z after a line feed in the batch", {u"a\n\x1a\n"}, {"a\n\x1a\n"}},
        {"Ctrl+Z after a long line", {long_line, u"\x1a\n"}, {std::string(1024, 'a') + "\x1a\n"}},
        {"Ctrl+Z after a line", {u"abc\n", u"\x1a", u"def"}, {"abc\n", "def"}},
        {"Ctrl+Z after text", {u"abc", u"\x1a"}, {"abc\x1a"}},
        {"rest of a Ctrl+Z batch", {u"\x1a rest\n", u"more"}, {"", "more"}},
        {"empty batch", {u"abc", u"", u"\x1a"}, {"abc", "", ""}},
        {"batch of CR only", {u"abc", u"\r", u"\x1a"}, {"abc", "", ""}},
        {"failure keeps line start", {u"ab\n", std::nullopt, u"\x1a"}, {"ab\n", "", ""}},
        {"failure keeps mid-line", {u"ab", std::nullopt, u"\x1a"}, {"ab", "\x1a"}},
        {"input goes on after Ctrl+Z", {u"\x1a", u"\x1a", u"x"}, {"", "", "x"}},
    };
    for (const auto& c : cases)
        expect_segments(c);
}

struct surrogate_case {
    const char* what;
    std::vector<batch> batches;
    std::vector<std::string> segments;
    std::vector<std::size_t> requests;
};

// A high surrogate at the end of a batch is held for the next read. In "pair split" the first read
// asks for 1024 units, the second for 1023 because D83D is held, and the third for 1024 again once
// DE00 has completed the pair. A batch that leaves nothing but a held unit yields no bytes, so the
// stream sees an end of file there.
TEST(input_buffer, joins_split_pairs_and_replaces_broken_surrogates)
{
    const std::string grin = "\xF0\x9F\x98\x80";
    const std::string fffd = "\xEF\xBF\xBD";
    const surrogate_case cases[] = {
        {"pair split",
         {u"ab\xD83D", u"\xDE00"
                       u"c\n"},
         {"ab" + grin + "c\n"},
         {1024, 1023, 1024}},
        {"pair split at a full batch",
         {std::u16string(1023, u'a') + u"\xD83D", u"\xDE00"},
         {std::string(1023, 'a') + grin},
         {1024, 1023, 1024}},
        {"lone high batch",
         {u"x", u"\xD83D", u"\xDE00\n"},
         {"x", grin + "\n"},
         {1024, 1024, 1023, 1024}},
        {"largest code point", {u"\xDBFF\xDFFF"}, {"\xF4\x8F\xBF\xBF"}, {1024, 1024}},
        {"lone low", {u"\xDC00"}, {fffd}, {1024, 1024}},
        // A broken pair gives one U+FFFD for the high surrogate; the unit
        // after it is read afresh, in the same batch or the next.
        {"high then letter",
         {u"\xD800"
          u"A"},
         {fffd + "A"},
         {1024, 1024}},
        {"carriage return between the halves of a pair",
         {u"\xD83D\r\xDE00"},
         {fffd + fffd},
         {1024, 1024}},
        {"held high then letter", {u"\xD800", u"A\n"}, {"", fffd + "A\n"}, {1024, 1023, 1024}},
        {"held high then high", {u"\xD800", u"\xD800"}, {"", fffd}, {1024, 1023, 1023}},
        {"held high then pair",
         {u"\xD800", u"\xD800\xDC00"},
         {"", fffd + "\xF0\x90\x80\x80"},
         {1024, 1023, 1024}},
        {"failure keeps the held unit",
         {u"x\xD83D", std::nullopt, u"\xDE00\n"},
         {"x", grin + "\n"},
         {1024, 1023, 1023, 1024}},
        {"Ctrl+Z batch drops the held unit",
         {u"\x1a\xD83D", u"\xDE00"},
         {"", fffd},
         {1024, 1024, 1024}},
    };
    for (const auto& c : cases) {
        scripted_buffer buffer(c.batches);
        EXPECT_EQ(read_segments(buffer), c.segments) << c.what;
        EXPECT_EQ(buffer.requests, c.requests) << c.what;
    }
}

// U+FFFF takes three bytes, so one full batch gives 1024 * 3 = 3072 bytes. That is the most a
// batch can need, as a surrogate pair spends two units on four bytes.
TEST(input_buffer, batch_of_three_byte_characters_fills_three_quarters_of_the_array)
{
    scripted_buffer buffer({std::u16string(1024, u'\uFFFF')});
    std::string expected;
    for (int i = 0; i < 1024; ++i)
        expected += "\xEF\xBF\xBF";
    EXPECT_EQ(read_to_end_of_file(buffer), expected);
}

// Where char is signed, 0xC3 returned without a conversion to unsigned char would come out as -61.
TEST(input_buffer, returns_bytes_above_0x7f_as_positive_values)
{
    scripted_buffer buffer({u"\u00E9"});
    EXPECT_EQ(buffer.sgetc(), 0xC3);
    EXPECT_EQ(buffer.sbumpc(), 0xC3);
    EXPECT_EQ(buffer.sbumpc(), 0xA9);
}

TEST(input_buffer, put_back_into_a_new_buffer_is_read_before_the_console)
{
    scripted_buffer buffer({u"yz"});
    std::istream in(&buffer);
    EXPECT_TRUE(in.putback('x'));
    EXPECT_TRUE(buffer.requests.empty());
    EXPECT_EQ(read_to_end_of_file(buffer), "xyz");
}

TEST(input_buffer, put_backs_in_a_row_are_read_last_first)
{
    scripted_buffer buffer({u"yz"});
    std::istream in(&buffer);
    in.putback('b');
    in.putback('a');
    EXPECT_EQ(read_to_end_of_file(buffer), "abyz");
}

// The byte before the read position is 'a', not 'q', so sputbackc hands over to pbackfail, which
// overwrites it in the buffer's own array instead of using the store.
TEST(input_buffer, put_back_after_a_read_byte_replaces_it_in_place)
{
    scripted_buffer buffer({u"abc"});
    std::istream in(&buffer);
    EXPECT_EQ(in.get(), 'a');
    EXPECT_TRUE(in.putback('q'));
    EXPECT_TRUE(buffer.reads_from_own_array());
    EXPECT_EQ(read_to_end_of_file(buffer), "qbc");
}

// After the peek nothing has been read, so there is no byte to overwrite. The put-back bytes go in
// front of the batch, and the next console read waits until all of them are used.
TEST(input_buffer, put_back_in_front_of_an_unread_batch_keeps_the_batch)
{
    scripted_buffer buffer({u"abc", u"\n"});
    std::istream in(&buffer);
    EXPECT_EQ(in.peek(), 'a');
    EXPECT_TRUE(in.putback('x'));
    EXPECT_TRUE(in.putback('w'));
    EXPECT_EQ(read_to_end_of_file(buffer), "wxabc\n");
}

TEST(input_buffer, put_back_of_end_of_file_fails_and_changes_nothing)
{
    scripted_buffer buffer({u"abc"});
    EXPECT_EQ(buffer.sungetc(), eof);
    EXPECT_EQ(buffer.call_pbackfail(eof), eof);
    EXPECT_EQ(buffer.sbumpc(), 'a');
    // A byte has been read by now and could be stepped back over, yet end of file as the argument
    // is still refused and the position stays.
    EXPECT_EQ(buffer.call_pbackfail(eof), eof);
    EXPECT_EQ(buffer.unread(), "bc");
}

TEST(input_buffer, successful_put_back_returns_zero_in_both_ways)
{
    scripted_buffer buffer({u"abc"});
    EXPECT_EQ(buffer.call_pbackfail('x'), 0);
    EXPECT_EQ(buffer.sbumpc(), 'x');
    EXPECT_EQ(buffer.sbumpc(), 'a');
    // The 'a' just read gives its place to 'y'. The 'z' below finds no read byte left, so it goes
    // to the store together with the unread "ybc", which is why unread() shows all four bytes in
    // one piece.
    EXPECT_EQ(buffer.call_pbackfail('y'), 0);
    EXPECT_EQ(buffer.unread(), "ybc");
    EXPECT_EQ(buffer.sputbackc('z'), 0);
    EXPECT_EQ(buffer.unread(), "zybc");
}

// The first sync drops "bc" and starts a line, so the Ctrl+Z batch ends the file although 'a' was
// in mid-line. The second drops 'p' and the held D83D, so DE00 arrives alone and becomes U+FFFD.
// Every request is for 1024 units, which shows that no half was kept.
TEST(input_buffer, sync_discards_input_and_starts_a_line)
{
    scripted_buffer buffer({u"abc", u"\x1a", u"x\xD83D", u"\xDE00"});
    std::istream in(&buffer);
    EXPECT_EQ(in.get(), 'a');
    EXPECT_EQ(in.sync(), 0);
    EXPECT_FALSE(buffer.has_get_area());
    EXPECT_EQ(in.get(), eof);
    in.clear();
    EXPECT_EQ(in.get(), 'x');
    in.putback('p');
    EXPECT_EQ(in.sync(), 0);
    EXPECT_EQ(read_to_end_of_file(buffer), "\xEF\xBF\xBD");
    EXPECT_EQ(buffer.requests, (std::vector<std::size_t>{1024, 1024, 1024, 1024, 1024}));
}

TEST(input_buffer, failed_read_is_end_of_file_and_the_next_read_asks_again)
{
    scripted_buffer buffer({std::nullopt, u"ok"});
    std::istream in(&buffer);
    EXPECT_EQ(in.get(), eof);
    EXPECT_TRUE(in.eof());
    in.clear();
    EXPECT_EQ(read_to_end_of_file(buffer), "ok");
}

// The states a copy or move can find a buffer in, each with what the stream
// reads from it afterwards.
struct source_state {
    const char* what;
    void (*prepare)(scripted_buffer&);
    std::string rest;
};

// Each state starts from the script "hello\n", "next", except the last, which replaces it so that
// D83D is held when the copy is made and DE00 is still to come.
const source_state source_states[] = {
    {"no get area", [](scripted_buffer&) {}, "hello\nnext"},
    {"batch partly read",
     [](scripted_buffer& b) {
         b.sbumpc();
         b.sbumpc();
     },
     "llo\nnext"},
    {"put-back store partly read",
     [](scripted_buffer& b) {
         b.sputbackc('b');
         b.sputbackc('a');
         b.sputbackc('!');
         b.sbumpc();
     },
     "abhello\nnext"},
    {"high surrogate held",
     [](scripted_buffer& b) {
         b.script = {u"a\xD83D", u"\xDE00"};
         b.sbumpc();
     },
     "\xF0\x9F\x98\x80"},
};

using make_from = std::unique_ptr<scripted_buffer> (*)(std::unique_ptr<scripted_buffer>);

// Copy and move construction, then copy and move assignment. Each takes the source by value, so it
// is gone before the caller reads the result. The assignment targets begin with a script and a
// put-back byte of their own, which must not show up in the text.
const make_from copies_and_moves[] = {
    [](std::unique_ptr<scripted_buffer> s) { return std::make_unique<scripted_buffer>(*s); },
    [](std::unique_ptr<scripted_buffer> s) {
        return std::make_unique<scripted_buffer>(std::move(*s));
    },
    [](std::unique_ptr<scripted_buffer> s) {
        auto t = std::make_unique<scripted_buffer>(std::vector<batch>{u"stale"});
        t->sputbackc('s');
        *t = *s;
        return t;
    },
    [](std::unique_ptr<scripted_buffer> s) {
        auto t = std::make_unique<scripted_buffer>(std::vector<batch>{u"stale"});
        t->sputbackc('s');
        *t = std::move(*s);
        return t;
    },
};

// The source is destroyed before the result is read, so storage that is
// still the source's would show.
TEST(input_buffer_copy, reads_what_the_source_would_from_its_own_storage)
{
    for (const auto& state : source_states) {
        for (const make_from make : copies_and_moves) {
            auto source =
                std::make_unique<scripted_buffer>(std::vector<batch>{u"hello\n", u"next"});
            state.prepare(*source);
            std::unique_ptr<scripted_buffer> copy = make(std::move(source));
            EXPECT_EQ(read_to_end_of_file(*copy), state.rest) << state.what;
        }
    }
}

// A batch lies in the array inside the object, so a move has to copy it and the source keeps its
// unread bytes. Assigning a buffer to itself must keep them too.
TEST(input_buffer_copy, leaves_the_source_reading_as_before)
{
    scripted_buffer source({u"hello\n"});
    source.sbumpc();
    scripted_buffer copy(source);
    scripted_buffer moved(std::move(source));
    EXPECT_EQ(source.unread(), "ello\n");
    EXPECT_EQ(copy.unread(), "ello\n");
    EXPECT_EQ(moved.unread(), "ello\n");
    EXPECT_TRUE(moved.reads_from_own_array());
    scripted_buffer& same = copy;
    copy = same;
    EXPECT_EQ(copy.unread(), "ello\n");
}

// The store's memory can change hands in a move, so the source must drop the pointers it had into
// it. A copy leaves the source's store alone.
TEST(input_buffer_copy, move_that_takes_the_put_back_store_leaves_no_get_area)
{
    scripted_buffer source;
    source.sputbackc('a');
    scripted_buffer copy(source);
    EXPECT_EQ(source.unread(), "a");
    scripted_buffer moved(std::move(source));
    EXPECT_FALSE(source.has_get_area());
    EXPECT_EQ(moved.unread(), "a");

    scripted_buffer assigned;
    assigned = std::move(copy);
    EXPECT_FALSE(copy.has_get_area());
    EXPECT_EQ(assigned.unread(), "a");
}

// Serves a text in random batches, with empty batches and failed reads
// among them.
class random_batch_buffer : public nd::console_input_buffer_base {
public:
    // The generator is shared with the test, which draws its read sizes from it between batches,
    // and it must outlive the buffer.
    random_batch_buffer(std::u16string text, std::mt19937& random)
        : text(std::move(text)), random(random)
    {
    }

    // Set when a read is asked for after the last unit, which tells the real end from the failed
    // reads and empty batches before it.
    bool finished = false;

private:
    bool read_wide(nd::wide_char* dest, std::size_t count, std::size_t& units_read) override
    {
        if (at == text.size()) {
            finished = true;
            return false;
        }
        if (random() % 16 == 0)
            return false;
        // The first value runs from 0 to count, so an empty batch can come up anywhere in the
        // text.
        const std::size_t n =
            std::min<std::size_t>({random() % (count + 1), count, text.size() - at});
        std::copy(text.begin() + at, text.begin() + at + n, dest);
        at += n;
        units_read = n;
        return true;
    }

    std::u16string text;
    std::mt19937& random;
    std::size_t at = 0;
};

// Carriage returns vanish, pairs become four bytes, a high surrogate that
// does not pair and a lone low surrogate one U+FFFD each, and a high surrogate
// that ends the text nothing.
std::string expected_utf8(const std::u16string& units)
{
    std::vector<std::uint32_t> code_points;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        const bool high = u >= 0xD800 && u < 0xDC00;
        const bool low = u >= 0xDC00 && u < 0xE000;
        if (u == u'\r')
            continue;
        if (high && i + 1 == units.size())
            break;
        if (high) {
            const char16_t v = units[i + 1];
            const bool pairs = v >= 0xDC00 && v < 0xE000;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            code_points.push_back(pairs ? 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00) : 0xFFFD);
            // Skips the low half of a pair. Otherwise nothing is added, and the next unit is
            // judged afresh, be it a letter, a carriage return or another high surrogate.
            i += pairs;
        } else {
            code_points.push_back(low ? 0xFFFD : u);
        }
    }
    return console_test::utf8_of(code_points);
}

// Text in which no Ctrl+Z can begin a batch, with carriage returns and lone
// surrogates mixed in.
std::u16string random_console_text(std::mt19937& random)
{
    std::u16string text;
    const auto code_points = console_test::random_code_points(random, random() % 4000);
    // Extra units go in ahead of a unit of the text, so they can also land between the halves of a
    // pair and break it.
    for (const char16_t u : console_test::utf16_of(code_points)) {
        switch (random() % 40) {
        case 0:
            text += u'\r';
            break;
        case 1:
            text += static_cast<char16_t>(0xD800 + random() % 0x800);
            break;
        default:
            break;
        }
        // Batches are cut at random, so a Ctrl+Z might open one at the start of a line and swallow
        // text; replacing it keeps the expected bytes independent of the cuts.
        text += u == 0x1A ? u'z' : u;
    }
    return text;
}

TEST(input_buffer_stress, random_text_in_random_batches_reads_as_its_utf8)
{
    std::mt19937 random(77);
    for (int round = 0; round < 200; ++round) {
        const std::u16string text = random_console_text(random);
        random_batch_buffer buffer(text, random);
        std::istream in(&buffer);
        std::string got;
        while (!buffer.finished) {
            char piece[1500];
            in.read(piece, static_cast<std::streamsize>(random() % sizeof piece + 1));
            got.append(piece, static_cast<std::size_t>(in.gcount()));
            // Failed and empty batches end the file in the middle of the text. The bytes read
            // before them are already in got, so the stream is cleared and goes on until the
            // buffer is finished.
            in.clear();
        }
        ASSERT_EQ(got, expected_utf8(text)) << "round " << round;
    }
}

} // namespace
