// Counts every allocation of the program, so it is built where the library is
// linked in statically (the host build): there the count sees the buffers'
// own allocations too.
#include "unicode_text.hpp"

#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/console_buffers.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <istream>
#include <new>
#include <ostream>
#include <random>
#include <string>

namespace {

// Tests note the value before the calls they watch and compare it afterwards. It is a plain
// integer, so the counted code has to stay on one thread.
std::size_t allocations = 0;

} // namespace

void* operator new(std::size_t size)
{
    ++allocations;
    // malloc may answer a request for zero bytes with null, which would look like exhausted
    // memory, so one byte is requested instead.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

namespace nd = quarn::narrowio::detail;

// Accepts every unit and keeps the number alone, since storing the text would allocate and spoil
// the count.
class counting_output : public nd::console_output_buffer_base {
public:
    std::size_t units = 0;

private:
    bool write_wide(const nd::wide_char*, std::size_t count, std::size_t& units_written) override
    {
        units += count;
        units_written = count;
        return true;
    }
};

class text_input : public nd::console_input_buffer_base {
public:
    text_input(const std::u16string& text, std::size_t batch) : text(text), batch(batch) {}

private:
    bool read_wide(nd::wide_char* dest, std::size_t count, std::size_t& units_read) override
    {
        // Once the text is used up this gives 0 units with a successful return, which the buffer
        // reports as end of file.
        units_read = std::min({count, batch, text.size() - at});
        std::copy(text.begin() + at, text.begin() + at + units_read, dest);
        at += units_read;
        return true;
    }

    const std::u16string& text;
    std::size_t batch;
    std::size_t at = 0;
};

TEST(console_buffer_allocations, writing_allocates_nothing)
{
    std::mt19937 random(5);
    const std::string text = console_test::utf8_of(console_test::random_code_points(random, 9000));
    counting_output buffer;
    std::ostream out(&buffer);
    const std::size_t before = allocations;
    // A piece of 700 bytes can end inside a UTF-8 sequence, so the cut bytes must be carried past
    // the flush without allocating.
    for (std::size_t at = 0; at < text.size(); at += 700)
        out.write(text.data() + at, std::min<std::streamsize>(700, text.size() - at)) << std::flush;
    EXPECT_EQ(allocations, before);
    EXPECT_GT(buffer.units, 9000u);
}

TEST(console_buffer_allocations, reading_allocates_nothing)
{
    std::mt19937 random(6);
    const std::u16string text =
        console_test::utf16_of(console_test::random_code_points(random, 9000));
    text_input buffer(text, 1024);
    std::istream in(&buffer);
    // 9000 code points take at most 36,000 bytes, so one read call runs through the whole text and
    // its end of file.
    static char bytes[40000];
    const std::size_t before = allocations;
    in.read(bytes, sizeof bytes);
    EXPECT_EQ(allocations, before);
    EXPECT_GT(in.gcount(), 9000);
}

TEST(console_buffer_allocations, put_back_store_keeps_its_storage_when_emptied)
{
    const std::u16string text = u"0123456789abcdefghij";
    text_input buffer(text, 10);
    std::istream in(&buffer);
    EXPECT_EQ(in.peek(), '0');
    const std::size_t before = allocations;
    // No read byte lies in front of '0', so this needs the put-back store, which allocates once.
    // Reading 11 bytes, the x and the batch of ten, empties it, and putting back y before the
    // second batch reuses its memory.
    in.putback('x');
    EXPECT_EQ(allocations, before + 1);
    char first[11];
    in.read(first, sizeof first);
    EXPECT_EQ(std::string(first, sizeof first), "x0123456789");
    EXPECT_EQ(in.peek(), 'a');
    in.putback('y');
    char second[11];
    in.read(second, sizeof second);
    EXPECT_EQ(std::string(second, sizeof second), "yabcdefghij");
    EXPECT_EQ(allocations, before + 1);
}

} // namespace
