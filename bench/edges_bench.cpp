// The public conversions against what a program writes without them (the
// system's converters into a std::wstring or std::string, sized by a first
// call), and a file stream opened by UTF-8 name against std::ifstream given
// the wide name.

#include "allocation_counter.hpp"
#include "options.hpp"
#include "table.hpp"
#include "texts.hpp"
#include "timing.hpp"

#include <quarn/narrowio/convert.hpp>
#include <quarn/narrowio/files.hpp>
#include <quarn/narrowio/fstream.hpp>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

using namespace quarn_bench;
namespace narrowio = quarn::narrowio;

// The peer for widen: the first call, with no output buffer, returns the number of units needed,
// and the second fills a string of that size. The length is passed explicitly, so no terminator is
// counted. For empty input both calls return 0 and the result is an empty string.
std::wstring system_widen(const std::string& utf8)
{
    const int n = static_cast<int>(utf8.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), n, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), n, out.data(), units);
    return out;
}

// The mirror of system_widen. The last two arguments have to be null, because the system rejects a
// default character for CP_UTF8.
std::string system_narrow(const std::wstring& utf16)
{
    const int n = static_cast<int>(utf16.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), n, out.data(), bytes, nullptr, nullptr);
    return out;
}

struct row {
    std::string what;
    std::string text;
    ratio speedup;
    double allocations;
};

// Averages the counter's growth over the calls, so whatever was allocated before does not matter:
// 400 more allocations over 200 calls give 2.00. Allocations that do not pass through the imports
// of a patched DLL are not seen.
double allocations_per_call(const std::function<void()>& call, const options& opts)
{
    const std::size_t calls = opts.smoke ? 1 : 200;
    const std::size_t before = allocations_counted();
    for (std::size_t i = 0; i < calls; ++i)
        call();
    return static_cast<double>(allocations_counted() - before) / static_cast<double>(calls);
}

} // namespace

int main(int argc, char** argv)
{
    const options opts = parse_options(argc, argv);
    // The strings' storage is allocated by the standard library's DLL, where
    // their code is instantiated, on behalf of the library's functions.
    if (!count_allocations_of(L"quarn_narrowio.dll") || !count_allocations_of(L"libstdc++-6.dll"))
        std::cout << "The allocation counter found no allocator imports: counts read 0.\n\n";
    std::vector<row> rows;
    const std::vector<std::size_t> sizes =
        opts.smoke ? std::vector<std::size_t>{size_40_bytes}
                   : std::vector<std::size_t>{size_40_bytes, size_1_kib, size_1_mib};
    for (std::size_t size : sizes) {
        for (const sample_text& text : sample_texts(opts.corpus, size)) {
            if (text.kind.find("random") != std::string::npos)
                continue;
            // wchar_t has 16 bits on Windows, so the UTF-16 units are copied one for one,
            // surrogate pairs included.
            const std::wstring utf16(text.utf16.begin(), text.utf16.end());
            const std::string label = text.kind + ", " + size_text(text.utf8.size());
            // Declared outside the lambdas so that a result outlives the call that made it, and so
            // that both contenders store into the same string.
            std::wstring wide_out;
            std::string narrow_out;
            // The library is contender 0 and the system contender 1 in each comparison here, so
            // speedup(…, 0, 1) rises above 1 when the library is quicker.
            const timing_result widen =
                time_contenders({make_batch([&] { wide_out = narrowio::widen(text.utf8); }),
                                 make_batch([&] { wide_out = system_widen(text.utf8); })},
                                opts.timing);
            // Allocations are counted in a separate run of the library's side alone. Counting
            // during the timing would mix in the strings that system_widen allocates.
            rows.push_back(
                {"widen", label, speedup(widen, 0, 1),
                 allocations_per_call([&] { wide_out = narrowio::widen(text.utf8); }, opts)});
            const timing_result narrow =
                time_contenders({make_batch([&] { narrow_out = narrowio::narrow(utf16); }),
                                 make_batch([&] { narrow_out = system_narrow(utf16); })},
                                opts.timing);
            rows.push_back(
                {"narrow", label, speedup(narrow, 0, 1),
                 allocations_per_call([&] { narrow_out = narrowio::narrow(utf16); }, opts)});
        }
    }

    // The name has bytes outside ASCII, so opening the file by it takes a real conversion; the
    // peer gets the wide form prepared beforehand.
    const std::string name = "quarn-bench-Übersicht-\xE5\x90\x8D\xE5\x89\x8D.txt";
    const std::wstring wide_name = narrowio::widen(name);
    // Creates an empty file and closes it at once, so that both streams open something that
    // exists.
    if (std::FILE* f = narrowio::fopen(name.c_str(), "wb"))
        std::fclose(f);
    // Each stream is destroyed at the end of its lambda, so a pass covers the close as well as the
    // open.
    const timing_result open =
        time_contenders({make_batch([&] { narrowio::ifstream in(name); }),
                         make_batch([&] { std::ifstream in(wide_name.c_str()); })},
                        opts.timing);
    rows.push_back({"ifstream open + close", "name of " + size_text(name.size()),
                    speedup(open, 0, 1),
                    allocations_per_call([&] { narrowio::ifstream in(name); }, opts)});
    // Removed after the allocation count, which opens the file too.
    narrowio::remove(name.c_str());

    std::cout << "### 7. Public conversions and file streams against the system's\n\n"
                 "widen and narrow against MultiByteToWideChar/WideCharToMultiByte into a "
                 "std::wstring/std::string sized by a first call; ifstream opened by UTF-8 name "
                 "against std::ifstream given the wide name. Speed is the peer's time over "
                 "quarn's (above 1.00x quarn is the quicker), median over "
              << opts.timing.repetitions
              << " repetitions in which the two take turns. Allocations are those the "
                 "library and the standard library's DLL make per call of quarn's side.\n\n";
    table results({"call", "text", "speed vs system", "allocations per call"});
    for (const row& r : rows)
        results.add({r.what, r.text, fine_ratio_text(r.speedup), format("%.2f", r.allocations)});
    results.print(std::cout);
}
