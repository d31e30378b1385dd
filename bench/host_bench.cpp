// The bounded conversions on the host against ICU and glibc's iconv: in time,
// and in instructions per byte counted by callgrind, which does not move with
// the machine's load. For the count the program runs itself under valgrind,
// once per conversion, with only that one conversion collected.

#include "options.hpp"
#include "table.hpp"
#include "texts.hpp"
#include "timing.hpp"

#include <quarn/narrowio/detail/transcode.hpp>

#include <unicode/ustring.h>

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quarn_bench;
namespace detail = quarn::narrowio::detail;

// The values double as indices: into contender_names, into the batches that print_time_table hands
// over, and as offsets within the three jobs of one direction in print_instruction_tables. A new
// contender has to be added at each of these places in the same order.
enum contender : std::size_t { ours, icu_library, glibc_iconv };
const char* const contender_names[] = {"quarn", "icu", "iconv"};

// Indexes direction_names, whose words also go to the child process on its command line; main
// turns them back into a direction.
enum direction { to_utf16_direction, to_utf8_direction };
const char* const direction_names[] = {"to_utf16", "to_utf8"};

// Ill-formed input stops iconv; a program that wants U+FFFD in its place, as
// the other two give, writes one and steps over one element of input.
class iconv_converter {
public:
    // `replacement` holds U+FFFD already encoded for the target, and `input_step` is the size in
    // bytes of one source element: 1 for UTF-8, 2 for UTF-16.
    iconv_converter(const char* to, const char* from, std::string replacement,
                    std::size_t input_step)
        : descriptor(iconv_open(to, from)), replacement(std::move(replacement)),
          input_step(input_step)
    {
    }
    // The destructor closes the descriptor, so a copy would close it a second time.
    iconv_converter(const iconv_converter&) = delete;
    iconv_converter& operator=(const iconv_converter&) = delete;
    ~iconv_converter() { iconv_close(descriptor); }

    // Converts `in` and returns the number of bytes written to `out`.
    std::size_t convert(const void* in, std::size_t in_bytes, void* out, std::size_t out_bytes)
    {
        // Puts the descriptor back in its initial state, so that nothing from the previous text
        // carries over into this one.
        iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
        char* source = static_cast<char*>(const_cast<void*>(in));
        char* target = static_cast<char*>(out);
        const std::size_t capacity = out_bytes;
        // iconv moves both pointers and lowers both counts itself, so each turn resumes where the
        // last one stopped. For the bytes 41 FF 42 to UTF-16 it writes A, stops at FF, gets FD FF
        // written by hand, and then writes B: six bytes in all.
        while (in_bytes != 0) {
            if (iconv(descriptor, &source, &in_bytes, &target, &out_bytes) !=
                static_cast<size_t>(-1))
                break;
            // EILSEQ is an ill-formed sequence and EINVAL one cut off by the end of the input;
            // both are stepped over. Any other error, such as a full output buffer, ends the
            // conversion with what has been written so far, and so does a lack of room for the
            // replacement.
            if ((errno != EILSEQ && errno != EINVAL) || out_bytes < replacement.size())
                break;
            // The count is unsigned and would wrap round if a step went past the last byte.
            const std::size_t skip = std::min(input_step, in_bytes);
            source += skip;
            in_bytes -= skip;
            target = std::copy(replacement.begin(), replacement.end(), target);
            out_bytes -= replacement.size();
        }
        return capacity - out_bytes;
    }

private:
    iconv_t descriptor;
    std::string replacement;
    std::size_t input_step;
};

// One text with its output buffers and converters, ready to convert in either
// direction with any contender.
struct conversion {
    // The buffers fit the worst case plus a terminating zero. A UTF-8 byte gives at most one
    // UTF-16 unit, and a unit at most three UTF-8 bytes, a surrogate pair taking four for its two.
    // So 20 units get 61 bytes. Naming UTF-16LE outright keeps iconv from writing a byte order
    // mark, which the other outputs would not have.
    explicit conversion(const sample_text& text)
        : text(text), utf16_out(text.utf8.size() + 1), utf8_out(3 * text.utf16.size() + 1),
          from_utf8("UTF-16LE", "UTF-8", std::string("\xFD\xFF", 2), 1),
          from_utf16("UTF-8", "UTF-16LE", "\xEF\xBF\xBD", 2)
    {
    }

    // Every run writes over the same member buffers from their start, so repeated timed runs
    // measure no allocation of output space, and only the last output can be looked at.
    void run(direction d, contender c)
    {
        if (d == to_utf16_direction)
            run_to_utf16(c);
        else
            run_to_utf8(c);
    }

    void run_to_utf16(contender c)
    {
        const char* begin = text.utf8.data();
        const auto length = static_cast<int32_t>(text.utf8.size());
        if (c == ours) {
            detail::transcode_to_utf16(utf16_out.data(), utf16_out.size(), begin, begin + length);
        } else if (c == icu_library) {
            // ICU's functions do nothing if the code they are given already holds a failure, so it
            // starts afresh on each run.
            UErrorCode error = U_ZERO_ERROR;
            int32_t units = 0;
            u_strFromUTF8WithSub(utf16_out.data(), static_cast<int32_t>(utf16_out.size()), &units,
                                 begin, length, 0xFFFD, nullptr, &error);
            written = static_cast<std::size_t>(units);
        } else {
            // convert counts in bytes, hence the factor of two. One unit is held back from the
            // capacity, because iconv writes no terminating zero and the next line adds it.
            const std::size_t bytes = from_utf8.convert(begin, text.utf8.size(), utf16_out.data(),
                                                        2 * (utf16_out.size() - 1));
            utf16_out[bytes / 2] = 0;
            written = bytes / 2;
        }
    }

    void run_to_utf8(contender c)
    {
        const char16_t* begin = text.utf16.data();
        const auto length = static_cast<int32_t>(text.utf16.size());
        if (c == ours) {
            detail::transcode_to_utf8(utf8_out.data(), utf8_out.size(), begin, begin + length);
        } else if (c == icu_library) {
            UErrorCode error = U_ZERO_ERROR;
            int32_t bytes = 0;
            u_strToUTF8WithSub(utf8_out.data(), static_cast<int32_t>(utf8_out.size()), &bytes,
                               begin, length, 0xFFFD, nullptr, &error);
            written = static_cast<std::size_t>(bytes);
        } else {
            // The mirror image of the other direction: here the input is doubled into bytes, and
            // the one element held back for the zero is a single byte.
            const std::size_t bytes = from_utf16.convert(begin, 2 * text.utf16.size(),
                                                         utf8_out.data(), utf8_out.size() - 1);
            utf8_out[bytes] = 0;
            written = bytes;
        }
    }

    // Only a reference, so the text has to outlive the conversion.
    const sample_text& text;
    std::vector<char16_t> utf16_out;
    std::vector<char> utf8_out;
    // A run of `ours` leaves this untouched, which is why same_output takes the length from the
    // other contender's conversion.
    std::size_t written = 0; // elements the other libraries wrote
    iconv_converter from_utf8;
    iconv_converter from_utf16;
};

// Uses two conversions, since both contenders would otherwise write to the same buffer and the
// second would be compared with itself.
bool same_output(const sample_text& text, direction d, contender other)
{
    conversion first(text), second(text);
    first.run(d, ours);
    second.run(d, other);
    return d == to_utf16_direction ? same_text(first.utf16_out, second.utf16_out, second.written)
                                   : same_text(first.utf8_out, second.utf8_out, second.written);
}

// ICU's speed is the bar everywhere; UTF-8 to UTF-16 of Cyrillic text, where
// ICU's own loop for two-byte letters is at its best, is held to more from
// 1 KiB up.
double icu_target(direction d, const sample_text& text)
{
    // Cyrillic to UTF-16 thus has to reach 1.5 at 1 KiB and 1 MiB, but 1.0 at 40 bytes, like the
    // other texts.
    return d == to_utf16_direction && text.kind == "Cyrillic" && text.nominal_size >= size_1_kib
               ? 1.5
               : 1.0;
}

void print_time_table(direction d, const std::vector<sample_text>& texts,
                      const timing_options& timing)
{
    table results({"text", "size", "vs ICU", "target", "vs iconv", "same output as ICU",
                   "same output as iconv"});
    for (const sample_text& text : texts) {
        conversion c(text);
        // The batches must stand in the order of the contender enum, because its values pick them
        // out of the result below. They hold `c` by reference and so must not be used after this
        // turn of the loop.
        const timing_result result = time_contenders({make_batch([&] { c.run(d, ours); }),
                                                      make_batch([&] { c.run(d, icu_library); }),
                                                      make_batch([&] { c.run(d, glibc_iconv); })},
                                                     timing);
        const ratio versus_icu = speedup(result, ours, icu_library);
        results.add({text.kind, size_text(text.nominal_size), ratio_text(versus_icu),
                     target_text(versus_icu, icu_target(d, text)),
                     ratio_text(speedup(result, ours, glibc_iconv)),
                     same_output(text, d, icu_library) ? "yes" : "no",
                     same_output(text, d, glibc_iconv) ? "yes" : "no"});
    }
    results.print(std::cout);
}

} // namespace

namespace {

// Bundles the arguments so that they pass through the single pointer of the C-linkage function
// below.
struct collected_run {
    conversion& c;
    direction d;
    contender which;
};

} // namespace

// The one function whose instructions callgrind collects.
extern "C" __attribute__((noinline)) void quarn_bench_convert_once(void* run)
{
    // `run` must point to a collected_run. C linkage keeps the function's name as count spells it
    // for --toggle-collect, and noinline keeps a real call whose entry and exit can switch the
    // collecting on and off.
    auto& r = *static_cast<collected_run*>(run);
    r.c.run(r.d, r.which);
    clobber_memory();
}

namespace {

// Under valgrind: build one text, convert it once untimed, so that lazy
// binding and first-touch costs fall outside, then once collected.
int convert_once(const std::string& corpus, direction d, contender which, std::size_t size,
                 std::size_t kind)
{
    // Builds the whole list again from the same arguments as the parent did, so that `kind` means
    // the same text in both processes. An index past the end throws, and the parent then sees a
    // failed run.
    const std::vector<sample_text> texts = sample_texts(corpus, size);
    conversion c(texts.at(kind));
    c.run(d, which);
    collected_run run{c, d, which};
    quarn_bench_convert_once(&run);
    return 0;
}

// One run under valgrind. A negative `instructions` means that no count was obtained, and the
// tables show it as failed or as a dash.
struct count_job {
    direction d;
    contender which;
    std::size_t size;
    std::size_t kind;
    double instructions = -1;
};

// Takes the first line that starts with either word and reads the number after its colon:
// "summary: 5120" gives 5120. A file that cannot be opened or has no such line gives -1.
double collected_instructions(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0)
            return std::stod(line.substr(line.find(':') + 1));
    return -1;
}

// The id gives each run an output file of its own, as several run at once. The arguments follow
// the order in which main reads them, and the quotes keep an empty corpus as an argument, without
// which main would not count seven.
void count(count_job& job, const std::string& self, const std::string& corpus, int id)
{
    const std::string out = "callgrind.quarn-bench." + std::to_string(id);
    std::ostringstream command;
    command << "valgrind --tool=callgrind --callgrind-out-file=" << out
            << " --toggle-collect=quarn_bench_convert_once '" << self << "' --convert-once "
            << direction_names[job.d] << ' ' << contender_names[job.which] << ' ' << job.size << ' '
            << job.kind << " '" << corpus << "' >/dev/null 2>&1";
    if (std::system(command.str().c_str()) == 0)
        job.instructions = collected_instructions(out);
    std::remove(out.c_str());
}

// Workers draw job numbers from one shared counter until it passes the end. Each job is therefore
// written by one thread alone, and the vector needs no lock as long as its size does not change
// meanwhile.
void run_jobs(std::vector<count_job>& jobs, const std::string& self, const std::string& corpus)
{
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    // hardware_concurrency may return 0 when the number is not known.
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned w = 0; w < n; ++w)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < jobs.size();)
                count(jobs[i], self, corpus, static_cast<int>(i));
        });
    for (std::thread& t : workers)
        t.join();
}

// For example, 2048 instructions over 1024 bytes give 2.00.
std::string per_byte(double instructions, std::size_t bytes)
{
    return instructions < 0 ? "failed" : format("%.2f", instructions / static_cast<double>(bytes));
}

// Above 1 means that the other library needs more instructions: 3000 against our 2000 gives 1.50x.
// A missing count on either side gives a dash, and so does a zero of ours, which cannot be divided
// by.
std::string count_ratio(double theirs, double ours)
{
    return theirs < 0 || ours <= 0 ? "—" : ratio_text(theirs / ours);
}

void print_instruction_tables(const std::string& corpus, bool smoke, bool counts)
{
    if (!counts) {
        std::cout << "Skipped in this run.\n\n";
        return;
    }
    if (smoke) {
        std::cout << "Smoke run: one conversion as valgrind would run it, no counts.\n\n";
        convert_once(corpus, to_utf8_direction, icu_library, size_40_bytes, 0);
        return;
    }
    if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
        std::cout << "valgrind is not installed: the instruction counts are skipped.\n\n";
        return;
    }
    const std::size_t sizes[] = {size_40_bytes, size_1_kib, size_1_mib};
    // Each text adds six jobs, three contenders to UTF-16 and then three to UTF-8, and one entry
    // in `rows`. The printing below finds its jobs by this order alone.
    std::vector<count_job> jobs;
    std::vector<sample_text> rows;
    for (std::size_t size : sizes) {
        std::vector<sample_text> texts = sample_texts(corpus, size);
        for (std::size_t k = 0; k < texts.size(); ++k)
            for (direction d : {to_utf16_direction, to_utf8_direction})
                for (contender c : {ours, icu_library, glibc_iconv})
                    jobs.push_back({d, c, size, k});
        rows.insert(rows.end(), texts.begin(), texts.end());
    }
    std::error_code error;
    // The link is resolved here because in a process that count starts it would name that
    // process's own program. On an error the path is empty and the jobs end up as failed.
    run_jobs(jobs, std::filesystem::read_symlink("/proc/self/exe", error).string(), corpus);

    for (direction d : {to_utf16_direction, to_utf8_direction}) {
        std::cout << (d == to_utf16_direction ? "#### UTF-8 to UTF-16\n\n"
                                              : "#### UTF-16 to UTF-8\n\n");
        table results({"text", "size", "quarn, instructions per byte", "ICU's count ÷ ours",
                       "iconv's count ÷ ours"});
        std::size_t row = 0;
        // A step of six goes from text to text. For the second text to UTF-8, j is 6 and base 9,
        // so ICU's job is 10 and iconv's 11.
        for (std::size_t j = 0; j < jobs.size(); j += 6, ++row) {
            const std::size_t base = j + (d == to_utf16_direction ? 0 : 3);
            const sample_text& text = rows[row];
            results.add({text.kind, size_text(text.nominal_size),
                         per_byte(jobs[base].instructions, text.utf8.size()),
                         count_ratio(jobs[base + 1].instructions, jobs[base].instructions),
                         count_ratio(jobs[base + 2].instructions, jobs[base].instructions)});
        }
        results.print(std::cout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The child's side of count. It must come before parse_options, which skips words it does not
    // know, so that the child would start the whole benchmark instead of one conversion.
    if (argc == 7 && std::string(argv[1]) == "--convert-once") {
        const direction d =
            std::string(argv[2]) == "to_utf8" ? to_utf8_direction : to_utf16_direction;
        const std::string which = argv[3];
        const contender c = which == "icu" ? icu_library : which == "iconv" ? glibc_iconv : ours;
        return convert_once(argv[6], d, c, std::stoul(argv[4]), std::stoul(argv[5]));
    }
    const options opts = parse_options(argc, argv);
    const std::vector<sample_text> texts =
        opts.smoke ? sample_texts(opts.corpus, size_40_bytes) : sample_texts(opts.corpus);

    std::cout << "### 3. On the host: against ICU and glibc iconv\n\n"
                 "Native g++ build. Speed ratios: how many times faster our conversion runs "
                 "than ICU's u_strFromUTF8WithSub / u_strToUTF8WithSub and than iconv (with a "
                 "U+FFFD written for each element it rejects), from "
              << opts.timing.repetitions << " repetitions per run taking turns, on "
              << processor_text() << ". Conversions: " << conversion_forms_text() << ".\n\n";
    std::cout << "#### UTF-8 to UTF-16, time\n\n";
    print_time_table(to_utf16_direction, texts, opts.timing);
    std::cout << "#### UTF-16 to UTF-8, time\n\n";
    print_time_table(to_utf8_direction, texts, opts.timing);

    std::cout << "### 3b. On the host: instructions per byte (callgrind)\n\n"
                 "One conversion of each text, the only one collected, after an untimed one; "
                 "per byte of the UTF-8 text in both directions. The other libraries' counts "
                 "are given as multiples of ours. Valgrind presents a processor of its own, "
                 "without AVX-512, so these are the counts of the SSE2 forms.\n\n";
    print_instruction_tables(opts.corpus, opts.smoke, opts.counts);
}
