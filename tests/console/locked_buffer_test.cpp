// The locks that let threads share a console buffer, on buffers that record
// or script the console; the host build runs them under the sanitizers.
#include "unicode_text.hpp"

#include <quarn/narrowio/detail/console_buffers.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <istream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace nd = quarn::narrowio::detail;

namespace {

// Has no lock of its own, so threads must reach it through the locked buffer; the test reads
// delivered after joining them.
class recording_console : public nd::console_output_buffer_base {
public:
    std::u16string delivered;

private:
    bool write_wide(const nd::wide_char* units, std::size_t count,
                    std::size_t& units_written) override
    {
        delivered.append(units, units + count);
        units_written = count;
        return true;
    }
};

// Text after the last line feed counts as a line even when empty: "a\nb\n" gives "a", "b" and "".
std::vector<std::u16string> lines_of(const std::u16string& text)
{
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find(u'\n'); end != std::u16string::npos;
         start = end + 1, end = text.find(u'\n', start))
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// The two numbers make each line unique, so a lost or doubled one shows. The characters take one
// to four bytes in UTF-8, which gives a badly placed switch between threads sequences to tear.
std::vector<std::uint32_t> line_code_points(int thread, int line)
{
    std::vector<std::uint32_t> code_points;
    for (const char c : "thread " + std::to_string(thread) + " line " + std::to_string(line) + " ")
        code_points.push_back(static_cast<unsigned char>(c));
    code_points.insert(code_points.end(), {0x3B1, 0x3B2, 0x3B3, 0x20, 0x4E2D, 0x6587, 0x1F600});
    return code_points;
}

TEST(locked_output_buffer, insertions_from_threads_arrive_once_and_whole)
{
    recording_console console;
    nd::locked_output_buffer locked(console);
    std::ostream out(&locked);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&out, t] {
            // Text and line feed are joined first, so that a line is one insertion; with two,
            // another thread's line could come in between.
            for (int i = 0; i < 300; ++i)
                out << console_test::utf8_of(line_code_points(t, i)) + "\n";
        });
    for (std::thread& thread : threads)
        thread.join();
    out.flush();
    // Starts with the empty piece that lines_of returns after the final line feed. With the 8 *
    // 300 lines that makes 2401 entries, sorted because the threads finish in no fixed order.
    std::vector<std::u16string> expected{u""};
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 300; ++i)
            expected.push_back(console_test::utf16_of(line_code_points(t, i)));
    std::vector<std::u16string> shown = lines_of(console.delivered);
    std::sort(shown.begin(), shown.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);
}

std::string numbered_lines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + " \xC3\xA9\xC3\xA8\n";
    return text;
}

// Readers may split a line between them, so whole lines cannot be compared. Sorting the bytes of
// all four results shows that none was lost or read twice, whoever got it.
TEST(locked_input_buffer, readers_on_threads_get_every_byte_once)
{
    const std::string text = numbered_lines(2000);
    std::stringbuf console(text);
    nd::locked_input_buffer locked(console);
    std::string read[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&locked, &read, t] {
            // A stream of its own, so that only the buffer is shared.
            std::istream in(&locked);
            // At the end a reader may hold the start of a line whose line
            // feed another took.
            for (std::string line; std::getline(in, line);)
                read[t] += in.eof() ? line : line + "\n";
        });
    for (std::thread& thread : threads)
        thread.join();
    std::string all = read[0] + read[1] + read[2] + read[3];
    std::string expected = text;
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all.size(), expected.size());
    EXPECT_TRUE(all == expected);
}

// Reading the number stops at the line feed after 12, which stays with this thread, so the other
// thread starts at "ab". Taking the lock with hold() puts the line feed back in front of the
// target's input, where the holder reads it directly.
TEST(locked_input_buffer, byte_looked_at_is_read_first_by_that_thread_and_by_a_holder)
{
    std::stringbuf console("12\nab\n");
    nd::locked_input_buffer locked(console);
    std::istream in(&locked);
    int number = 0;
    in >> number;
    EXPECT_EQ(number, 12);
    // The line feed that ended the number was looked at; another thread's
    // read does not get it.
    std::string other;
    std::thread([&locked, &other] {
        std::istream own(&locked);
        std::getline(own, other);
    }).join();
    EXPECT_EQ(other, "ab");
    const std::unique_lock<std::mutex> held = locked.hold();
    EXPECT_EQ(locked.target().sbumpc(), '\n');
}

// The peek has already taken y from the console when x is put back, so x has to go before it. The
// second time Q takes the place of x, which leaves "Qyz".
TEST(locked_input_buffer, put_back_goes_in_front_of_a_byte_looked_at)
{
    std::stringbuf console("xyz");
    nd::locked_input_buffer locked(console);
    std::istream in(&locked);
    EXPECT_EQ(in.get(), 'x');
    EXPECT_EQ(in.peek(), 'y');
    EXPECT_TRUE(in.unget());
    EXPECT_EQ(in.get(), 'x');
    EXPECT_EQ(in.peek(), 'y');
    EXPECT_TRUE(in.putback('Q'));
    char rest[4] = {};
    // readsome takes no more than the buffer reports as available, so a result of 3 means that the
    // put-back byte, the one looked at and the rest of the console's input are all counted.
    EXPECT_EQ(in.readsome(rest, 3), 3);
    EXPECT_EQ(std::string(rest), "Qyz");
}

} // namespace
