// The bounded conversions against what a Windows program calls instead
// (MultiByteToWideChar and WideCharToMultiByte with CP_UTF8) and against a
// plain loop that only widens or narrows each element, the limit for ASCII.

#include "options.hpp"
#include "table.hpp"
#include "texts.hpp"
#include "timing.hpp"

#include <quarn/narrowio/detail/transcode.hpp>

#include <iostream>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

using namespace quarn_bench;
namespace detail = quarn::narrowio::detail;

// The limits for ASCII: what the compiler makes of a loop that only widens or
// narrows. Pointers and length arrive as values, so that no store can be
// taken to change them.
void widen(wchar_t* out, const char* in, std::size_t length)
{
    // The cast to unsigned char keeps a byte above 0x7F from being sign-extended where char is
    // signed: 0xE9 becomes 0x00E9, not 0xFFE9.
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(in[i]);
    // The terminator comes on top of the text, so out needs room for length + 1 elements; a length
    // of 0 writes just this zero.
    out[length] = 0;
}

// Keeps the low byte of each unit, so the result is right for ASCII alone: 0x0041 gives 'A', but
// 0x20AC leaves 0xAC. For other texts it is a speed bound, and its output is not compared.
void narrow(char* out, const wchar_t* in, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>(in[i]);
    out[length] = 0;
}

// Positions in the contenders vectors of both measure functions, handed to speedup as indexes. The
// batches have to stay in this order, or the ratios would compare the wrong pair.
enum contender : std::size_t { quarn, windows_api, plain_loop };

struct outcome {
    // Both ratios are speeds of the quarn conversion relative to a peer: 2.0 means it takes half
    // the peer's time.
    ratio versus_api;
    ratio versus_loop;
    bool same_output;
};

outcome measure_to_utf16(const sample_text& text, const timing_options& timing)
{
    const char* begin = text.utf8.data();
    const char* end = begin + text.utf8.size();
    // The Windows call counts in int, so a text has to stay below 2 GiB.
    const int length = static_cast<int>(text.utf8.size());
    // Every byte yields at most one unit, so neither call can run short.
    std::vector<wchar_t> ours(text.utf8.size() + 1);
    std::vector<wchar_t> theirs(text.utf8.size() + 1);
    std::vector<wchar_t> widened(text.utf8.size() + 1);
    const int capacity = static_cast<int>(theirs.size());

    // The lambdas write to the local buffers by reference, so ours still holds quarn's conversion
    // when it is compared after the timing.
    const std::vector<batch> contenders = {
        make_batch([&] { detail::transcode_to_utf16(ours.data(), ours.size(), begin, end); }),
        make_batch([&] {
            const int units =
                MultiByteToWideChar(CP_UTF8, 0, begin, length, theirs.data(), capacity);
            // Given a length that leaves out the terminator, MultiByteToWideChar writes none, so
            // the batch adds it, as widen does. The result is at most length, which keeps the
            // index inside the length + 1 elements; a failed call returns 0 and ends the text at
            // once.
            theirs[static_cast<std::size_t>(units)] = 0;
        }),
        make_batch([&] { widen(widened.data(), begin, text.utf8.size()); }),
    };
    const timing_result result = time_contenders(contenders, timing);
    // The timed batch keeps its unit count to itself, so one more call, outside the timing,
    // fetches it for the comparison.
    const int units = MultiByteToWideChar(CP_UTF8, 0, begin, length, theirs.data(), capacity);
    return {speedup(result, quarn, windows_api), speedup(result, quarn, plain_loop),
            same_text(ours, theirs, static_cast<std::size_t>(units))};
}

outcome measure_to_utf8(const sample_text& text, const timing_options& timing)
{
    const wchar_t* begin = text.utf16.data();
    const wchar_t* end = begin + text.utf16.size();
    const int length = static_cast<int>(text.utf16.size());
    // Every unit yields at most three bytes.
    std::vector<char> ours(3 * text.utf16.size() + 1);
    std::vector<char> theirs(3 * text.utf16.size() + 1);
    // narrow writes exactly one char per unit, so this buffer does without the factor of three.
    std::vector<char> narrowed(text.utf16.size() + 1);
    const int capacity = static_cast<int>(theirs.size());

    const std::vector<batch> contenders = {
        make_batch([&] { detail::transcode_to_utf8(ours.data(), ours.size(), begin, end); }),
        make_batch([&] {
            // With CP_UTF8 the last two arguments have to be null, or the call fails.
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, begin, length, theirs.data(),
                                                  capacity, nullptr, nullptr);
            theirs[static_cast<std::size_t>(bytes)] = 0;
        }),
        make_batch([&] { narrow(narrowed.data(), begin, text.utf16.size()); }),
    };
    const timing_result result = time_contenders(contenders, timing);
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, begin, length, theirs.data(), capacity, nullptr, nullptr);
    return {speedup(result, quarn, windows_api), speedup(result, quarn, plain_loop),
            same_text(ours, theirs, static_cast<std::size_t>(bytes))};
}

// Targets apply from 1 KiB up, except for ASCII, where they apply at every size.
std::string api_target(const sample_text& text, const ratio& r)
{
    // Tested before the size, so that short ASCII texts keep their target of 2.0.
    if (is_ascii_kind(text))
        return target_text(r, 2.0);
    if (text.nominal_size < size_1_kib)
        return "—";
    // Random bytes need only match the API, while other non-ASCII texts of 1 KiB or more must be
    // 1.2 times as fast.
    return target_text(r, text.kind == "random bytes" ? 1.0 : 1.2);
}

std::string loop_target(const sample_text& text, const ratio& r)
{
    // The plain loop gives wrong text for anything but ASCII, so no target is set against it
    // there.
    if (!is_ascii_kind(text))
        return "—";
    // The loop is the limit, so the targets lie below 1: half its speed under 1 KiB, three
    // quarters from exactly 1 KiB up.
    return target_text(r, text.nominal_size < size_1_kib ? 0.5 : 0.75);
}

// Serves both directions: measure is measure_to_utf16 or measure_to_utf8, and api names the peer
// in the headings. The targets come from each text's kind and size.
template <typename Measure>
void print_group(const char* title, const char* api, const std::vector<sample_text>& texts,
                 const timing_options& timing, Measure measure)
{
    std::cout << title << "\n\n";
    table results({"text", "size", "origin", std::string("vs ") + api, "target", "vs plain loop",
                   "target", "same output as " + std::string(api)});
    for (const sample_text& text : texts) {
        const outcome o = measure(text, timing);
        results.add({text.kind, size_text(text.nominal_size), text.origin, ratio_text(o.versus_api),
                     api_target(text, o.versus_api), fine_ratio_text(o.versus_loop),
                     loop_target(text, o.versus_loop), o.same_output ? "yes" : "no"});
    }
    results.print(std::cout);
}

// Unlike print_group, holds every text to the one target its caller passes, and gives the plain
// loop no target.
template <typename Measure>
void print_corpus(const char* title, const char* api, double target,
                  const std::vector<sample_text>& texts, const timing_options& timing,
                  Measure measure)
{
    std::cout << title << "\n\n";
    table results({"file", "bytes", std::string("vs ") + api, "target", "vs plain loop"});
    for (const sample_text& text : texts) {
        const outcome o = measure(text, timing);
        results.add({text.kind, std::to_string(text.nominal_size), ratio_text(o.versus_api),
                     target_text(o.versus_api, target), ratio_text(o.versus_loop)});
    }
    results.print(std::cout);
}

} // namespace

int main(int argc, char** argv)
{
    const options opts = parse_options(argc, argv);
    // A smoke run passes size_40_bytes as well, and otherwise sample_texts uses its default.
    const std::vector<sample_text> texts =
        opts.smoke ? sample_texts(opts.corpus, size_40_bytes) : sample_texts(opts.corpus);
    std::cout << "Figures are speed ratios: how many times faster `transcode_to_utf16` or "
                 "`transcode_to_utf8` runs than the peer, from "
              << opts.timing.repetitions
              << " repetitions per run in which the contenders take turns. Sizes are of the UTF-8 "
                 "text; the UTF-16 side converts the same text, except for random bytes, "
                 "whose UTF-16 side is random units (lone surrogates among them). Processor, as "
                 "the Windows program finds it under Wine: "
              << processor_text() << ". Conversions: " << conversion_forms_text() << ".\n\n";
    print_group("### 1. UTF-8 to UTF-16", "MultiByteToWideChar", texts, opts.timing,
                measure_to_utf16);
    print_group("### 2. UTF-16 to UTF-8", "WideCharToMultiByte", texts, opts.timing,
                measure_to_utf8);

    const std::vector<sample_text> corpus = corpus_texts(opts.corpus);
    // A missing corpus is no failure: the two groups above are already printed, and the program
    // ends with 0.
    if (corpus.empty()) {
        std::cout << "No corpus at '" << opts.corpus << "': the per-file tables are skipped.\n\n";
        return 0;
    }
    print_corpus("### 1b. UTF-8 to UTF-16, every corpus file whole", "MultiByteToWideChar", 1.2,
                 corpus, opts.timing, measure_to_utf16);
    print_corpus("### 2b. UTF-16 to UTF-8, every corpus file whole", "WideCharToMultiByte", 2.0,
                 corpus, opts.timing, measure_to_utf8);
}
