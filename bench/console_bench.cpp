// Console output through a standard stream: a console output buffer whose
// write_wide throws the units away, against the same stream on a
// std::stringbuf, which is the stream layer's own cost; and the console
// buffer behind the lock that lets threads share it, as the standard stream
// objects write it.

#include "options.hpp"
#include "table.hpp"
#include "texts.hpp"
#include "timing.hpp"

#include <quarn/narrowio/detail/console_buffers.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quarn_bench;

// Reports every unit as written, so the base class sees neither a failure nor a short write, and
// what remains to be timed is its own buffering and conversion. The count of calls shows how full
// the deliveries were.
class discarding_buffer : public quarn::narrowio::detail::console_output_buffer_base {
public:
    std::size_t calls = 0;

private:
    bool write_wide(const wide_char*, std::size_t count, std::size_t& units_written) override
    {
        ++calls;
        units_written = count;
        return true;
    }
};

// Lines of about 72 bytes taken in turn from every well-formed kind of text,
// each cut at a character boundary, until `size` bytes are reached.
std::vector<std::string> mixed_lines(const std::string& corpus_dir, std::size_t size)
{
    std::vector<sample_text> kinds = sample_texts(corpus_dir, 64 * 1024);
    kinds.erase(std::remove_if(kinds.begin(), kinds.end(),
                               [](const sample_text& t) { return t.kind == "random bytes"; }),
                kinds.end());
    // Each kind keeps its own position, so its next line goes on where its last one stopped.
    std::vector<std::size_t> offsets(kinds.size(), 0);
    std::vector<std::string> lines;
    std::size_t total = 0;
    for (std::size_t k = 0; total < size; k = (k + 1) % kinds.size()) {
        const std::string& text = kinds[k].utf8;
        // The margin of 80 leaves room for a 72-byte line and the few bytes the cut may move
        // forward, so text[cut] stays inside the text. With 1000 bytes of ASCII, the line at 864
        // still fits, but 936 + 80 is past the end and the kind starts again from 0.
        if (offsets[k] + 80 > text.size())
            offsets[k] = 0;
        std::size_t cut = offsets[k] + 72;
        // Bytes of the form 10xxxxxx continue a character. If byte 72 is the second of a
        // three-byte character, the cut moves to 74 and the character stays whole.
        while ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            ++cut;
        std::string line = text.substr(offsets[k], cut - offsets[k]);
        // Line breaks inside the sample become spaces, so that each entry has exactly one newline,
        // at its end. The std::endl pattern relies on this when it drops the last byte.
        for (char& c : line)
            if (c == '\n')
                c = ' ';
        line += '\n';
        offsets[k] = cut;
        total += line.size();
        lines.push_back(std::move(line));
    }
    return lines;
}

struct pattern {
    const char* name;
    std::function<void(std::ostream&)> write;
};

struct row {
    const char* pattern;
    ratio speed;
    ratio locked_speed;
    // Speed behind the lock as a multiple of the speed without it, so a value below 1 is the price
    // of locking.
    ratio lock_cost;
    double calls_per_mib;
};

// Times one pattern on three streams. The order of the batches fixes the indexes given to speedup
// below: 0 is the console buffer alone, 1 the string buffer and 2 the locked console buffer.
row measure(const pattern& p, std::size_t bytes, const timing_options& timing)
{
    discarding_buffer console;
    std::ostream to_console(&console);
    std::stringbuf memory;
    std::ostream to_memory(&memory);
    discarding_buffer locked_console;
    quarn::narrowio::detail::locked_output_buffer locked(locked_console);
    std::ostream through_lock(&locked);
    const timing_result result = time_contenders(
        {
            make_batch([&] {
                // The flush belongs to the timed work: without it, text still in the buffer would
                // be delivered in a later pass or not at all.
                p.write(to_console);
                to_console.flush();
            }),
            make_batch([&] {
                // Emptied before each pass, since the string would otherwise grow with every
                // repetition.
                memory.str(std::string());
                p.write(to_memory);
                to_memory.flush();
            }),
            make_batch([&] {
                p.write(through_lock);
                through_lock.flush();
            }),
        },
        timing);
    // The timed passes have left their calls in the counter, so it is cleared and one more pass is
    // made to count the calls of a single writing.
    console.calls = 0;
    p.write(to_console);
    to_console.flush();
    const double mib = static_cast<double>(bytes) / static_cast<double>(size_1_mib);
    return {p.name, speedup(result, 0, 1), speedup(result, 2, 1), speedup(result, 2, 0),
            static_cast<double>(console.calls) / mib};
}

} // namespace

int main(int argc, char** argv)
{
    const options opts = parse_options(argc, argv);
    const std::vector<std::string> lines = mixed_lines(opts.corpus, size_1_mib);
    std::string whole;
    for (const std::string& line : lines)
        whole += line;

    const pattern patterns[] = {
        {"lines with <<, one flush at the end",
         [&](std::ostream& out) {
             for (const std::string& line : lines)
                 out << line;
         }},
        {"lines with << and std::endl",
         [&](std::ostream& out) {
             // std::endl supplies the newline and a flush, so the stored newline is left off and
             // this pattern writes the same bytes as the other two.
             for (const std::string& line : lines)
                 out << std::string_view(line.data(), line.size() - 1) << std::endl;
         }},
        {"one write() of the whole text",
         [&](std::ostream& out) {
             out.write(whole.data(), static_cast<std::streamsize>(whole.size()));
         }},
    };

    std::cout << "### 5. Console output through std::ostream\n\n"
                 "About 1 MiB of mixed text ("
              << lines.size()
              << " lines of ASCII, accented Latin, Cyrillic, CJK and emoji) written to a "
                 "console output buffer whose write_wide discards the units. Bytes per second as a "
                 "multiple of those of the same stream writing into a std::stringbuf (median over "
              << opts.timing.repetitions
              << " repetitions, taking turns), for the buffer alone and behind the lock through "
                 "which the standard stream objects write it (one lock per insertion); "
                 "write_wide calls per MiB against the 1024 of full 1024-byte deliveries.\n\n";
    table results({"pattern", "speed vs std::stringbuf", "behind the lock vs std::stringbuf",
                   "behind the lock vs alone", "write_wide calls per MiB", "vs full deliveries"});
    for (const pattern& p : patterns) {
        const row r = measure(p, whole.size(), opts.timing);
        // The last column divides by the calls that full deliveries would take: 2048 calls per MiB
        // give a ratio of 2.
        results.add({r.pattern, ratio_text(r.speed), ratio_text(r.locked_speed),
                     ratio_text(r.lock_cost), format("%.0f", r.calls_per_mib),
                     ratio_text(r.calls_per_mib / 1024)});
    }
    results.print(std::cout);
}
