// Feeds the fuzzer's bytes through both console buffers in pieces and batches
// of sizes drawn from a generator seeded by the first input byte, and checks
// that the pieces never change what comes out: the reference decoders' result
// for the whole text, with no ASCII byte, or from UTF-16 no unit outside the
// surrogates, lost.

#include "reference_codecs.hpp"

#include <quarn/narrowio/detail/console_buffers.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <random>
#include <string>

namespace nd = quarn::narrowio::detail;

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

class collecting_output : public nd::console_output_buffer_base {
public:
    explicit collecting_output(std::minstd_rand& random) : random(random) {}

    std::u16string delivered;

private:
    bool write_wide(const nd::wide_char* units, std::size_t count,
                    std::size_t& units_written) override
    {
        require(count <= 1024);
        if (random() % 8 == 0)
            return false;
        delivered.append(units, units + count);
        units_written = count;
        return true;
    }

    std::minstd_rand& random;
};

// The whole text decoded in one pass by the reference decoder, less a
// sequence cut by its end, which the buffer keeps for output to come.
std::u16string utf16_of_whole(const std::string& text)
{
    const quarn_fuzz::decoded d = quarn_fuzz::reference_decode_utf8(
        reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::u16string out;
    for (std::size_t i = 0; i + d.cut_at_end < d.code_points.size(); ++i) {
        const auto units = quarn_fuzz::reference_utf16<char16_t>(d.code_points[i]);
        out.append(units.begin(), units.end());
    }
    return out;
}

// Bytes go in through the stream buffer's own calls, which tell how many a
// failed delivery left unwritten, so that those are written again.
void check_output(const std::string& text, std::minstd_rand& random)
{
    collecting_output buffer(random);
    std::size_t at = 0;
    while (at < text.size()) {
        const auto piece = std::min<std::size_t>(random() % 2100, text.size() - at);
        at += static_cast<std::size_t>(
            buffer.sputn(text.data() + at, static_cast<std::streamsize>(piece)));
        if (random() % 4 == 0)
            buffer.pubsync();
    }
    while (buffer.pubsync() != 0) {
    }
    require(buffer.delivered == utf16_of_whole(text));
    require(quarn_fuzz::ascii_of(buffer.delivered.data(),
                                 buffer.delivered.data() + buffer.delivered.size()) ==
            quarn_fuzz::ascii_of(text.data(), text.data() + text.size()));
}

class batch_input : public nd::console_input_buffer_base {
public:
    batch_input(const std::u16string& units, std::minstd_rand& random)
        : units(units), random(random)
    {
    }

    bool finished = false;

private:
    bool read_wide(nd::wide_char* dest, std::size_t count, std::size_t& units_read) override
    {
        require(count == 1024 || count == 1023);
        if (at == units.size()) {
            finished = true;
            return false;
        }
        if (random() % 8 == 0)
            return false;
        const std::size_t n = std::min<std::size_t>(random() % (count + 1), units.size() - at);
        std::copy(units.begin() + at, units.begin() + at + n, dest);
        at += n;
        units_read = n;
        return true;
    }

    const std::u16string& units;
    std::minstd_rand& random;
    std::size_t at = 0;
};

// The whole text converted in one pass by the reference decoder: no carriage
// returns, and nothing for a high surrogate that ends the text, which the
// buffer holds for the next batch.
std::string utf8_of_whole(const std::u16string& units)
{
    const quarn_fuzz::decoded d = quarn_fuzz::reference_decode_utf16(units.data(), units.size());
    std::string out;
    for (std::size_t i = 0; i + d.cut_at_end < d.code_points.size(); ++i) {
        if (d.code_points[i] == 0x0D)
            continue;
        const auto bytes = quarn_fuzz::reference_utf8(d.code_points[i]);
        out.append(bytes.begin(), bytes.end());
    }
    return out;
}

std::u16string without_carriage_returns(std::u16string units)
{
    units.erase(std::remove(units.begin(), units.end(), u'\r'), units.end());
    return units;
}

// Puts back a character in front of the next one, in one of the two ways
// the buffer takes it, and reads it again, leaving the text as it was.
void put_back_and_reread(std::istream& in, std::minstd_rand& random, std::string& got)
{
    const char mark = static_cast<char>(random());
    if (random() % 2) {
        if (in.peek() == std::char_traits<char>::eof())
            return;
    } else {
        char c;
        if (!in.get(c))
            return;
        got += c;
    }
    require(static_cast<bool>(in.putback(mark)));
    require(in.get() == static_cast<unsigned char>(mark));
}

void check_input(const std::string& bytes, std::minstd_rand& random)
{
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto u = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8);
        // A Ctrl+Z may open a batch at the start of a line, which would end
        // the text early.
        units += u == 0x1A ? u'z' : u;
    }
    batch_input buffer(units, random);
    std::istream in(&buffer);
    std::string got;
    while (!buffer.finished) {
        if (random() % 8 == 0)
            put_back_and_reread(in, random, got);
        char piece[4096];
        in.read(piece, static_cast<std::streamsize>(random() % sizeof piece + 1));
        got.append(piece, static_cast<std::size_t>(in.gcount()));
        in.clear();
    }
    require(got == utf8_of_whole(units));
    const std::u16string kept = without_carriage_returns(units);
    require(quarn_fuzz::code_points_below_the_pairs(
                reinterpret_cast<const unsigned char*>(got.data()), got.size()) ==
            quarn_fuzz::units_outside_the_surrogates(kept.data(), kept.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::minstd_rand random(data[0] + 1u);
    check_output(text, random);
    check_input(text, random);
    return 0;
}
