// Resolving a throw-time trace in the program, with quarn_tracesym: the first
// resolution in the process, which reads the modules' debug information, and
// 20 frames of this program once that is done. bench_throw() comes from the
// demo's pipeline or from the generated program with large debug
// information. The same 20 addresses are written to a file, for scripts/bench
// to time addr2line on them.
#include "options.hpp"
#include "table.hpp"
#include "timing.hpp"

#include <quarn/throwsnap.h>
#include <quarn/tracesym.hpp>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Throws once through bench_throw(), copies the addresses recorded for that throw, and uses them
// for the measurements that follow. The cold timings come first and inside the handler, because a
// resolve made any earlier would already have read the debug information they are meant to
// include. The program's own frames from that dump then feed the warm timings, the address file
// and the table of threads, while the last two tables capture stacks of their own. The exit code
// reports whether each of those program frames resolved to a function and a line, so a run without
// symbols fails even though its tables are printed.
int bench_throw();

using namespace quarn_bench;

namespace {

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

std::uint64_t preferred_base(HMODULE module)
{
    // A module handle is the address the image is mapped at, so the DOS header lies right there
    // and e_lfanew is the offset from it to the NT headers. The 64-bit header type is fixed here,
    // so the module must be a 64-bit image.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        reinterpret_cast<const unsigned char*>(module) + dos->e_lfanew);
    return nt->OptionalHeader.ImageBase;
}

bool is_in_module(std::uint64_t address, HMODULE wanted)
{
    HMODULE module = nullptr;
    // With FROM_ADDRESS the second argument is an address inside a module, not a name.
    // UNCHANGED_REFCOUNT takes no reference, so there is nothing to free afterwards. An address in
    // no module makes the call fail, and the answer is then false without looking at `module`.
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(address), &module) &&
           module == wanted;
}

// Resolves per second of `threads` threads together, each resolving the
// frames over and over for `seconds`, the threads starting at once.
template <typename resolve>
double resolves_per_second(const std::vector<const void*>& frames, int threads, double seconds,
                           resolve one)
{
    // `ready` is the starting gate, `stop` ends the loops, and `total` collects each thread's
    // count once at its end.
    std::atomic<int> ready{0};
    std::atomic<bool> stop{false};
    std::atomic<long long> total{0};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&] {
            ++ready;
            // Nobody starts until all have arrived, so the time spent creating threads is not
            // measured and no thread runs for a while without competition.
            while (ready < threads)
                std::this_thread::yield();
            long long count = 0;
            // Relaxed order is enough, as the flag guards no other data: the counts travel through
            // `total`, which is read after the joins.
            while (!stop.load(std::memory_order_relaxed)) {
                // The flag is looked at between whole passes over the frames, so a thread finishes
                // its pass after `stop` is set and its count is a multiple of frames.size().
                for (const void* frame : frames)
                    one(frame);
                count += static_cast<long long>(frames.size());
            }
            // Counting locally and adding once keeps the threads from contending for a shared
            // counter, which would be measured along with the resolves.
            total += count;
        });
    while (ready < threads)
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& thread : running)
        thread.join();
    // The clock is read after the joins, not after the sleep: the last passes run past `seconds`
    // and are counted in `total`, so their time has to be in the divisor too.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(total.load()) / elapsed;
}

void print_threads_table(const std::string& name, const std::vector<const void*>& frames,
                         bool smoke)
{
    const double seconds = smoke ? 0.02 : 0.5;
    // hardware_concurrency() may return 0 when the number is not known; it is then taken as 1.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Half the cores, at most 4: with 4 cores the target is 2.0 times one thread, with 8 or more
    // it is 4.0 times.
    const double target = std::min(4.0, cores / 2.0);
    const auto single = [](const void* frame) {
        quarn_resolved_frame found;
        quarn_tracesym_resolve(frame, &found);
        clobber_memory();
    };
    const auto chain = [](const void* frame) {
        quarn_resolved_chain_frame found[8];
        quarn_tracesym_resolve_chain(frame, found, 8);
        clobber_memory();
    };
    std::cout << "Warm resolves of the same " << frames.size()
              << " program frames from one thread and from 8 threads at once, each thread "
                 "resolving them over and over for "
              << seconds << " s; " << cores << " cores, so the target for 8 threads is "
              << format("%.1f", target)
              << "× one thread's throughput, and at most 1 µs per address on one thread. The "
                 "last rows do arithmetic that shares nothing in place of each resolve: how far "
                 "the machine's load lets 8 threads go at the time.\n\n";
    table results({"program", "call", "threads", "addresses per second", "per address",
                   "vs one thread", "target"});
    // `resolve` is a template parameter all the way down to the loop, so each kind of work is
    // called directly and no std::function call is added to its time.
    const auto add_rows = [&](const char* call, auto resolve, bool targeted) {
        const double one = resolves_per_second(frames, 1, seconds, resolve);
        const double eight = resolves_per_second(frames, 8, seconds, resolve);
        results.add({name, call, "1", format("%.0f", one), format("%.2f µs", 1e6 / one), "1.0×",
                     targeted ? "≤ 1 µs" : "—"});
        // The rate is that of all 8 threads together, so one thread's time per address is 8e6
        // divided by it. At 4,000,000 addresses per second that is 2.00 µs; if one thread alone
        // reached 1,000,000, the row shows 4.0×.
        results.add({name, call, "8", format("%.0f", eight), format("%.2f µs", 8e6 / eight),
                     format("%.1f×", eight / one), targeted ? format("≥ %.1f×", target) : "—"});
    };
    // What the machine gives 8 threads at the time: work that shares nothing.
    const auto arithmetic = [](const void* frame) {
        auto value = reinterpret_cast<std::uintptr_t>(frame);
        // Each round needs the value of the one before, so the 200 rounds run one after another in
        // registers and touch no shared memory.
        for (int i = 0; i < 200; ++i)
            value ^= value << 13 ^ value >> 7 ^ value << 17;
        // Naming the value as an input makes the compiler compute it; without this the whole loop
        // could be dropped as unused.
        asm volatile("" : : "r"(value));
    };
    add_rows("quarn_tracesym_resolve", single, true);
    add_rows("quarn_tracesym_resolve_chain", chain, true);
    add_rows("arithmetic only, for comparison", arithmetic, false);
    results.print(std::cout);
}

// Runs `at_end` under `depth` more frames of this program's own.
[[gnu::noinline]] int descend_then(int depth, const std::function<void()>& at_end)
{
    if (depth <= 0) {
        at_end();
        return 0;
    }
    const int result = descend_then(depth - 1, at_end);
    // Work left to do after the call rules out a tail call, which would reuse the frame and leave
    // the stack shallower than `depth` asks for.
    asm volatile("" ::: "memory");
    return result + depth;
}

// What a trace costs as stacktrace::current() takes it, which keeps the return
// addresses alone, and then printed, against the raw capture and the raw
// capture plus a warm resolve of each address, all taking turns; the trace has
// 17 entries, taken under as many frames of this program as needed.
void print_current_table(const std::string& name, const options& opts)
{
    constexpr std::size_t entries = 17;
    namespace tracesym = quarn::tracesym;
    std::size_t taken = 0;
    bool sizing = true;
    timing_result result;
    std::ostringstream out;
    // The positions matter, as the ratios and rows below name contenders by index: 0 is the bare
    // capture, 1 is current(), 2 is the capture with single resolves, 3 is current() with
    // printing, and 4 is the capture with chains.
    const std::vector<batch> contenders = {
        make_batch([] {
            void* addresses[tracesym::detail::max_captured_frames];
            quarn_tracesym_capture(1, addresses, tracesym::detail::max_captured_frames);
        }),
        make_batch([] { const tracesym::stacktrace trace = tracesym::stacktrace::current(); }),
        make_batch([] {
            void* addresses[tracesym::detail::max_captured_frames];
            const int count =
                quarn_tracesym_capture(1, addresses, tracesym::detail::max_captured_frames);
            for (int i = 0; i < count; ++i) {
                quarn_resolved_frame found;
                quarn_tracesym_resolve(addresses[i], &found);
                clobber_memory();
            }
        }),
        make_batch([&out] {
            const tracesym::stacktrace trace = tracesym::stacktrace::current();
            // Empties the stream kept across calls, so that the text does not grow with the number
            // of calls.
            out.str("");
            tracesym::print(trace, out, tracesym::frames::all);
        }),
        make_batch([] {
            void* addresses[tracesym::detail::max_captured_frames];
            const int count =
                quarn_tracesym_capture(1, addresses, tracesym::detail::max_captured_frames);
            constexpr int chain = 16;
            // Each record has 1088 bytes of text: 64 for the module, then 512 for the function
            // from offset 64, then 512 for the file from offset 576. The capacities set below must
            // add up to this size. Being static keeps some 17 KB off the stack, and a single
            // thread uses it.
            static char texts[chain][1088];
            quarn_frame_record records[chain];
            for (int i = 0; i < count; ++i) {
                for (int r = 0; r < chain; ++r) {
                    // Set up afresh for each address, so that nothing an earlier resolve left in a
                    // record carries over to the next.
                    records[r] = quarn_frame_record{};
                    records[r].size = sizeof records[r];
                    records[r].module = texts[r];
                    records[r].module_capacity = 64;
                    records[r].function = texts[r] + 64;
                    records[r].function_capacity = 512;
                    records[r].file = texts[r] + 576;
                    records[r].file_capacity = 512;
                }
                quarn_tracesym_resolve_chain_records(addresses[i], records, chain);
                clobber_memory();
            }
        }),
    };
    // Runs twice: first to learn how many entries a trace has here, then, with `sizing` off, to
    // time the contenders from inside the deeper stack. The timing has to happen in here, since
    // the extra frames are gone once descend_then() returns.
    const std::function<void()> at_end = [&] {
        taken = tracesym::stacktrace::current().size();
        if (!sizing)
            result = time_contenders(contenders, opts.timing);
    };
    descend_then(0, at_end);
    // No table is printed when the stack is this deep already. The return also keeps the unsigned
    // subtraction below from wrapping around.
    if (taken >= entries)
        return;
    sizing = false;
    // Each level of descent adds one frame: if the first run found 12 entries, a depth of 5 brings
    // the trace to 17.
    descend_then(static_cast<int>(entries - taken), at_end);
    // speedup(result, a, b) gives b's time over a's, so with the baseline first it reads as a
    // cost: 2.0 µs against 2.2 µs is 1.10. Each call also takes the next number in run_store, by
    // which ratios of earlier runs are matched, so reordering or inserting calls mixes up existing
    // sample files.
    const ratio capture_cost = speedup(result, 0, 1);
    const ratio print_cost = speedup(result, 4, 3);
    const ratio print_against_single = speedup(result, 2, 3);
    std::cout << "\nA trace of " << taken
              << " entries taken with stacktrace::current(), alone and then printed (every "
                 "frame, to a string stream), against the raw capture "
                 "(quarn_tracesym_capture) alone and followed by a warm resolve of each "
                 "address: of its chain into frame records, as printing and the entries need "
                 "it (the target), and of its one frame with quarn_tracesym_resolve. All take "
                 "turns.\n\n";
    table results({"program", "call", "per call", "cost", "against", "target"});
    const auto time_of = [&result](std::size_t contender) {
        return format("%.2f µs", median_ns(result, contender) / 1000);
    };
    results.add({name, "quarn_tracesym_capture", time_of(0), "—", "—", "—"});
    results.add({name, "stacktrace::current()", time_of(1), fine_ratio_text(capture_cost),
                 "the raw capture", ceiling_text(capture_cost, 1.2)});
    results.add(
        {name, "quarn_tracesym_capture + chain of each address", time_of(4), "—", "—", "—"});
    results.add({name, "quarn_tracesym_capture + quarn_tracesym_resolve of each address",
                 time_of(2), "—", "—", "—"});
    results.add({name, "stacktrace::current() + print", time_of(3), fine_ratio_text(print_cost),
                 "the raw capture + chains", ceiling_text(print_cost, 1.5)});
    results.add({name, "stacktrace::current() + print", time_of(3),
                 fine_ratio_text(print_against_single), "the raw capture + single frames", "—"});
    results.print(std::cout);
}

constexpr int report_frames = 20;

// As many functions as a report has frames, each calling the next; the last
// takes the return addresses, one in each.
template <int depth> [[gnu::noinline]] int chain_of_calls(std::vector<const void*>& frames)
{
    int result = depth;
    // The branch has to be `if constexpr`: at depth 0 the recursive call is discarded, where a
    // plain `if` would still instantiate depth -1 and so on without end.
    if constexpr (depth == 0) {
        void* addresses[report_frames];
        const int count = quarn_tracesym_capture(0, addresses, report_frames);
        frames.assign(addresses, addresses + count);
    } else {
        result += chain_of_calls<depth - 1>(frames);
    }
    // As in descend_then(), keeps the call above from becoming a tail call, so that each function
    // has its return address on the stack.
    asm volatile("" ::: "memory");
    return result;
}

// A report of frames of as many functions, formatted without and with the
// source lines around each frame's line, both warm: the modules' debug
// information read, and the source files kept from an earlier report.
void print_source_lines_table(const std::string& name, const options& opts)
{
    std::vector<const void*> frames;
    // Depths 19 down to 0 make 20 functions, as many as the capture has room for.
    chain_of_calls<report_frames - 1>(frames);
    constexpr unsigned context = 2;
    static char text[1 << 18];
    quarn_trace_options without{};
    without.size = sizeof without;
    without.frames = QUARN_TRACESYM_FRAMES_ALL;
    // Copied after the size and the frame choice are set, so the two reports differ in the source
    // lines alone.
    quarn_trace_options with = without;
    with.source_lines = context;
    const auto report = [&frames](const quarn_trace_options& shown) {
        return quarn_tracesym_format_trace_with(text, sizeof text, "a report", nullptr,
                                                frames.data(), static_cast<int>(frames.size()),
                                                &shown);
    };
    // Needed before anything below: it gets the debug information and source files read outside
    // the timing, and it leaves in `text` the report whose source lines are counted next.
    report(with);
    std::size_t source_lines = 0;
    // Counts the separator between a line number and its source text; stepping 3 characters past
    // each match keeps it from being found again.
    for (const char* at = text; (at = std::strstr(at, " | ")) != nullptr; at += 3)
        ++source_lines;
    const std::vector<batch> contenders = {make_batch([&] { report(without); }),
                                           make_batch([&] { report(with); })};
    const timing_result result = time_contenders(contenders, opts.timing);
    const ratio cost = speedup(result, 0, 1);
    std::cout << "\nA report of " << frames.size()
              << " frames, of as many functions of this program, formatted into an array "
                 "(quarn_tracesym_format_trace_with, every frame), without and with the "
              << 2 * context + 1
              << " source lines around each frame's line, both warm: the debug information "
                 "read, and the source file kept by an earlier report. The contenders take "
                 "turns.\n\n";
    table results({"program", "report", "source lines shown", "per call", "cost", "target"});
    const auto time_of = [&result](std::size_t contender) {
        return format("%.2f µs", median_ns(result, contender) / 1000);
    };
    results.add({name, "without source lines", "0", time_of(0), "—", "—"});
    results.add({name, "with " + std::to_string(2 * context + 1) + " source lines a frame",
                 std::to_string(source_lines), time_of(1), fine_ratio_text(cost),
                 ceiling_text(cost, 2.0)});
    results.print(std::cout);
}

} // namespace

int main(int argc, char** argv)
{
    const options opts = parse_options(argc, argv);
    std::string name = "demo", addresses_file;
    // Stops one short of the end so that argv[i + 1] exists; a last argument of "--name" without a
    // value is ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--name")
            name = argv[i + 1];
        else if (std::string(argv[i]) == "--addresses")
            addresses_file = argv[i + 1];
    }

    const HMODULE program = GetModuleHandleW(nullptr);
    std::vector<std::uint64_t> dump;
    std::size_t dump_frames = 0;
    double first_ms = 0, first_of_program_ms = 0;
    try {
        // If nothing is thrown, the dump stays empty, the tables are still printed and the exit
        // code is 1.
        bench_throw();
    } catch (const std::exception&) {
        // Has to be asked for inside the handler, while the exception is the current one. The
        // addresses end at a zero and are copied to `dump`, because the code after the handler
        // needs them as well.
        const void* const recorded = quarn_stacktrace_impl_current_exception_stacktrace();
        for (const auto* slot = static_cast<const std::uint64_t*>(recorded);
             slot != nullptr && *slot != 0; ++slot)
            dump.push_back(*slot);
        // The program's own debug information alone, then the rest of the
        // dump: the modules of the C++ run-time and of the system.
        auto start = std::chrono::steady_clock::now();
        // Stops after the first address in the program, since that one resolve bears the cost of
        // reading the program's debug information.
        for (std::uint64_t address : dump) {
            if (is_in_module(address, program)) {
                quarn::stacktrace::resolve_frame(reinterpret_cast<const void*>(address));
                break;
            }
        }
        first_of_program_ms = milliseconds_since(start);
        start = std::chrono::steady_clock::now();
        // Goes over the whole dump, the program's frames included, but their debug information has
        // been read by now, so the time is mostly that of the other modules.
        dump_frames = quarn::stacktrace::resolve_frame_dump(recorded).size();
        first_ms = milliseconds_since(start);
    }

    std::vector<const void*> frames;
    for (std::uint64_t address : dump) {
        if (frames.size() < 20 && is_in_module(address, program))
            frames.push_back(reinterpret_cast<const void*>(address));
    }
    int resolved = 0;
    // Checks the result and also resolves every frame once before the timing below, which
    // therefore measures warm resolves.
    for (const void* frame : frames) {
        const quarn::stacktrace::resolved_frame found = quarn::stacktrace::resolve_frame(frame);
        resolved += !found.function.empty() && found.line != 0;
    }

    // An odd number, so the median is one of the measured passes and not the mean of two.
    const int repetitions = opts.smoke ? 1 : 51;
    std::vector<double> warm;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (const void* frame : frames) {
            quarn_resolved_frame found;
            quarn_tracesym_resolve(frame, &found);
            clobber_memory();
        }
        warm.push_back(milliseconds_since(start));
    }
    const double warm_ms = median(warm);

    if (!addresses_file.empty()) {
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(program, path, MAX_PATH);
        std::FILE* const out = std::fopen(addresses_file.c_str(), "w");
        if (out != nullptr) {
            // The reader of the file depends on this order: name, first resolve and warm pass in
            // milliseconds, path of the program, then one address a line. The path is built from
            // its length, so it needs no terminator.
            std::fprintf(out, "%s\n%.6f\n%.6f\n%ls\n", name.c_str(), first_of_program_ms, warm_ms,
                         std::wstring(path, length).c_str());
            const auto base = reinterpret_cast<std::uintptr_t>(program);
            // Each address is moved from the module's load address to the ImageBase in its header,
            // less 1. A return address may already belong to the next source line, while the byte
            // before it is still inside the call. A frame at base + 0x1501 is written as ImageBase
            // + 0x1500.
            for (const void* frame : frames)
                std::fprintf(
                    out, "0x%llx\n",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(frame) - base +
                                                    preferred_base(program) - 1));
            std::fclose(out);
        }
    }

    std::cout << "### 8. Resolving a trace in the program (" << name << ")\n\n"
              << "The throw's dump resolved with quarn_tracesym. First in the process: one "
                 "frame of the program, which reads the program's debug information; then the "
                 "whole dump, which reads that of the other modules on the stack (the C++ "
                 "run-time's and the system's). Then, once read, the program's first "
              << frames.size() << " frames, median of " << repetitions
              << " repetitions. scripts/bench times addr2line on the same "
                 "addresses.\n\n";
    table results({"program", "first frame of the program", "frames in dump", "then the whole dump",
                   "program frames", "resolved with line", "program frames, warm",
                   "per frame, warm"});
    results.add({name, format("%.1f ms", first_of_program_ms), std::to_string(dump_frames),
                 format("%.1f ms", first_ms), std::to_string(frames.size()),
                 std::to_string(resolved), format("%.3f ms", warm_ms),
                 format("%.1f µs", frames.empty() ? 0 : 1000 * warm_ms / frames.size())});
    results.print(std::cout);
    std::cout << "\n";
    print_threads_table(name, frames, opts.smoke);
    print_current_table(name, opts);
    print_source_lines_table(name, opts);
    // Finding no program frames counts as a failure too; without that test, 0 resolved of 0 would
    // pass.
    return resolved == static_cast<int>(frames.size()) && !frames.empty() ? 0 : 1;
}
