// What the trace library adds to a throw: a small exception thrown and caught
// across 10 and 100 frames with the library not loaded, loaded with
// recording switched off, and recording, for its release and its debug DLL.
// The DLLs are loaded and unloaded at run time, so one process measures every
// configuration in turn, repetition after repetition.

#include "options.hpp"
#include "table.hpp"
#include "timing.hpp"

#include <quarn/throwsnap.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

using namespace quarn_bench;

struct small_error {
    int code;
};

// Each level keeps a frame of its own: the volatile local and the use of the
// result after the call rule out a tail call or a loop.
__attribute__((noinline)) int descend_and_throw(int depth)
{
    volatile int level = depth;
    if (depth <= 1)
        throw small_error{level};
    return descend_and_throw(depth - 1) + level;
}

using query_fn = const void* (*)();

query_fn query = nullptr;
bool last_catch_had_trace = false;

// The same throw made by libc++ code, in a DLL built by zig (libcxx_throw_dll.cpp),
// when it is there: its copy of libc++abi is registered with each trace DLL
// the benchmark loads.
struct libcxx_thrower {
    double (*time_throws)(int depth, std::size_t calls, query_fn query, int* had_trace) = nullptr;
    void* (*get_globals)() = nullptr;
};
libcxx_thrower libcxx;

void throw_and_catch(int depth)
{
    try {
        descend_and_throw(depth);
    } catch (const small_error&) {
        last_catch_had_trace = query != nullptr && query() != nullptr;
    }
}

double time_throws(int depth, std::size_t calls)
{
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < calls; ++i)
        throw_and_catch(depth);
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count();
}

// A stack walk of the size of a recorded throw's, on its own: the system's
// RtlCaptureStackBackTrace of 511 frames, from the same depth.
__attribute__((noinline)) double descend_and_capture(int depth, std::size_t calls)
{
    volatile int level = depth;
    if (depth > 1)
        return descend_and_capture(depth - 1, calls) + level * 0.0;
    void* frames[QUARN_THROWSNAP_FRAME_DUMP_ADDRESSES];
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < calls; ++i) {
        RtlCaptureStackBackTrace(0, QUARN_THROWSNAP_FRAME_DUMP_ADDRESSES, frames, nullptr);
        clobber_memory();
    }
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count();
}

template <typename Function> Function exported(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The least that any vectored handler costs a throw.
LONG CALLBACK pass_on(EXCEPTION_POINTERS*)
{
    return EXCEPTION_CONTINUE_SEARCH;
}

// Which DLL is loaded, and whether the thread records, is switched between
// the timed batches, never inside one. Instead of a DLL, the program can
// install an empty vectored handler of its own.
class trace_library_switch {
public:
    static constexpr int none = -1;
    static constexpr int empty_handler = -2;
    static constexpr int other_dll = -3;

    explicit trace_library_switch(std::vector<const wchar_t*> files) : files(std::move(files)) {}

    bool enter(int library, bool recording)
    {
        if (library != loaded) {
            unload();
            if (library == empty_handler)
                install_empty_handler();
            else if (library == other_dll)
                load_other_dll();
            else if (library != none && !load(library))
                return false;
        }
        if (flag != nullptr)
            *flag = recording;
        return true;
    }

    ~trace_library_switch() { unload(); }

private:
    bool load(int library)
    {
        module = LoadLibraryW(files[static_cast<std::size_t>(library)]);
        if (module == nullptr)
            return false;
        const auto ref =
            exported<bool* (*)()>(module, "quarn_stacktrace_impl_ref_capture_stacktraces_at_throw");
        query = exported<query_fn>(module, "quarn_stacktrace_impl_current_exception_stacktrace");
        flag = ref != nullptr ? ref() : nullptr;
        const auto register_libcxx =
            exported<int (*)(void* (*)())>(module, "quarn_throwsnap_register_cxa_get_globals");
        if (libcxx.get_globals != nullptr && register_libcxx != nullptr)
            register_libcxx(libcxx.get_globals);
        loaded = library;
        return true;
    }

    void load_other_dll()
    {
        module = LoadLibraryW(L"version.dll");
        loaded = other_dll;
    }

    void install_empty_handler()
    {
        handler = AddVectoredExceptionHandler(1, pass_on);
        loaded = empty_handler;
    }

    void unload()
    {
        if (handler != nullptr)
            RemoveVectoredExceptionHandler(handler);
        handler = nullptr;
        if (module != nullptr)
            FreeLibrary(module);
        module = nullptr;
        flag = nullptr;
        query = nullptr;
        loaded = none;
    }

    std::vector<const wchar_t*> files;
    HMODULE module = nullptr;
    void* handler = nullptr;
    bool* flag = nullptr;
    int loaded = none;
};

struct configuration {
    std::string name;
    int library;
    bool recording;
    // Recording is switched off only after one throw was recorded, so the
    // thread's store holds an entry that each unrecorded throw is checked
    // against.
    bool after_recorded_throw = false;
    // QUARN_BACKTRACE while the configuration throws (null: unset), and the
    // row it is read against, which throws without it.
    const wchar_t* backtrace = nullptr;
    std::size_t against = 0;
};

void enter(trace_library_switch& library, const configuration& c, int depth)
{
    SetEnvironmentVariableW(L"QUARN_BACKTRACE", c.backtrace);
    library.enter(c.library, c.recording || c.after_recorded_throw);
    if (c.after_recorded_throw) {
        throw_and_catch(depth);
        library.enter(c.library, false);
    }
}

// The first rows, against which the trace DLLs' rows are read.
enum baseline_row : std::size_t { not_loaded_row, empty_handler_row, other_dll_row };

std::vector<configuration> baseline_configurations()
{
    return {{"not loaded", trace_library_switch::none, false},
            {"not loaded, an empty vectored handler of the program's",
             trace_library_switch::empty_handler, false},
            {"not loaded, version.dll loaded instead", trace_library_switch::other_dll, false}};
}

void add_rows(table& results, int depth, const std::vector<configuration>& configurations,
              trace_library_switch& library, const timing_options& timing)
{
    std::vector<batch> contenders;
    for (const configuration& c : configurations)
        contenders.push_back([&library, c, depth](std::size_t calls) {
            enter(library, c, depth);
            return time_throws(depth, calls);
        });
    contenders.push_back([&library, depth](std::size_t calls) {
        library.enter(trace_library_switch::none, false);
        return descend_and_capture(depth, calls);
    });
    const timing_result result = time_contenders(contenders, timing);
    const std::size_t walk = contenders.size() - 1;
    for (std::size_t i = 0; i < configurations.size(); ++i) {
        const configuration& c = configurations[i];
        enter(library, c, depth);
        throw_and_catch(depth);
        const ratio slowdown = speedup(result, not_loaded_row, i);
        const bool trace_dll = c.library >= 0;
        std::string target = trace_dll && !c.recording ? ceiling_text(slowdown, 1.02) : "—";
        if (c.backtrace != nullptr) {
            const ratio against = speedup(result, c.against, i);
            target = fine_ratio_text(against) + " vs unset, " + ceiling_text(against, 1.02);
        }
        results.add({std::to_string(depth), c.name, fine_ratio_text(slowdown), target,
                     trace_dll ? fine_ratio_text(speedup(result, other_dll_row, i)) : "—",
                     last_catch_had_trace ? "yes" : "no",
                     c.recording ? share_text(speedup(result, i, walk)) : "—"});
    }
    SetEnvironmentVariableW(L"QUARN_BACKTRACE", nullptr);
    library.enter(trace_library_switch::none, false);
}

// A libc++ throw recorded by the release DLL against a g++ one: each as a
// multiple of the same throw with the library not loaded, and that multiple
// against the g++ throw's, taken in the same turn.
void add_libcxx_rows(table& results, int depth, trace_library_switch& library,
                     const timing_options& timing)
{
    constexpr int release = 0;
    int had_trace = 0;
    const auto gnu = [&library, depth](int loaded, bool recording) {
        return batch([&library, depth, loaded, recording](std::size_t calls) {
            library.enter(loaded, recording);
            return time_throws(depth, calls);
        });
    };
    const auto llvm = [&library, &had_trace, depth](int loaded, bool recording) {
        return batch([&library, &had_trace, depth, loaded, recording](std::size_t calls) {
            library.enter(loaded, recording);
            return libcxx.time_throws(depth, calls, query, &had_trace);
        });
    };
    const timing_result result =
        time_contenders({gnu(trace_library_switch::none, false), gnu(release, true),
                         llvm(trace_library_switch::none, false), llvm(release, true)},
                        timing);
    const std::vector<std::vector<double>>& samples = result.samples;
    std::vector<double> against_gnu;
    for (std::size_t r = 0; r < samples[0].size(); ++r)
        against_gnu.push_back((samples[3][r] / samples[2][r]) / (samples[1][r] / samples[0][r]));
    const ratio gnu_slowdown = speedup(result, 0, 1);
    const ratio llvm_slowdown = speedup(result, 2, 3);
    const ratio relative = run_store::instance().record(against_gnu);

    library.enter(release, true);
    throw_and_catch(depth);
    const bool gnu_recorded = last_catch_had_trace;
    libcxx.time_throws(depth, 1, query, &had_trace);
    library.enter(trace_library_switch::none, false);
    const auto nanoseconds = [&result](std::size_t contender) {
        return format("%.0f ns", median_ns(result, contender));
    };
    results.add({std::to_string(depth), "g++ (libstdc++)", nanoseconds(0), nanoseconds(1),
                 fine_ratio_text(gnu_slowdown), "—", gnu_recorded ? "yes" : "no"});
    results.add({std::to_string(depth), "zig c++ (libc++abi linked in)", nanoseconds(2),
                 nanoseconds(3), fine_ratio_text(llvm_slowdown),
                 fine_ratio_text(relative) + ", " + ceiling_text(relative, 1.1),
                 had_trace != 0 ? "yes" : "no"});
}

} // namespace

int main(int argc, char** argv)
{
    const options opts = parse_options(argc, argv);
    timing_options timing = opts.timing;
    if (!opts.smoke)
        timing = {31, 5e6};

    const wchar_t* const files[] = {L"quarn_throwsnap.dll", L"quarn_throwsnapd.dll"};
    const char* const names[] = {"release DLL", "debug DLL"};
    std::vector<const wchar_t*> present;
    std::vector<configuration> configurations = baseline_configurations();
    std::string skipped;
    for (int i = 0; i < 2; ++i) {
        HMODULE probe = LoadLibraryW(files[i]);
        if (probe == nullptr) {
            skipped += std::string(names[i]) + " not found; ";
            continue;
        }
        FreeLibrary(probe);
        const int index = static_cast<int>(present.size());
        present.push_back(files[i]);
        configurations.push_back({std::string(names[i]) + ", recording off", index, false});
        configurations.push_back(
            {std::string(names[i]) + ", recording off after a recorded throw", index, false, true});
        configurations.push_back({std::string(names[i]) + ", recording on", index, true});
        // The variable is read by printing alone: a throw must not pay for it.
        configurations.push_back({std::string(names[i]) + ", recording on, QUARN_BACKTRACE=full",
                                  index, true, false, L"full", configurations.size() - 1});
    }
    if (HMODULE thrower = LoadLibraryW(L"quarn_bench_libcxx_throw.dll")) {
        libcxx.time_throws =
            exported<decltype(libcxx.time_throws)>(thrower, "quarn_bench_libcxx_time_throws");
        const auto address =
            exported<void* (*)()>(thrower, "quarn_bench_libcxx_get_globals_address");
        libcxx.get_globals = reinterpret_cast<void* (*)()>(address());
    }
    trace_library_switch library(present);

    std::cout << "### 6. Throw and catch with the trace library\n\n"
                 "A g++ throw of a small exception caught 10 and 100 frames up. Time as a "
                 "multiple of the same throw with the library not loaded (median over "
              << timing.repetitions
              << " repetitions in which the configurations take turns). Two rows without "
                 "the library show what any vectored handler, and what any one more DLL in "
                 "the process, cost a throw; \"vs version.dll loaded\" reads the trace "
                 "DLL's rows against the second. \"Recording off after a recorded throw\" "
                 "throws with a recorded entry in the thread's store, which every throw is "
                 "checked against. \"QUARN_BACKTRACE=full\" throws with that variable "
                 "set, read against the row before it, which throws without it (target: no "
                 "cost, ≤ 1.02x). The stack walk is RtlCaptureStackBackTrace "
                 "of up to "
              << QUARN_THROWSNAP_FRAME_DUMP_ADDRESSES
              << " frames timed alone at the same depth, as a share of a recorded throw.\n\n";
    if (!skipped.empty())
        std::cout << "Skipped: " << skipped << "those rows are missing.\n\n";

    table results({"depth", "configuration", "time vs not loaded", "target",
                   "vs version.dll loaded", "trace recorded", "stack walk's share"});
    for (int depth : {10, 100})
        add_rows(results, depth, configurations, library, timing);
    results.print(std::cout);

    std::cout << "\n#### A libc++ throw against a g++ one\n\n"
                 "The same throw made by libc++ code (a DLL built by zig c++ 0.11, libc++ and "
                 "libc++abi linked in, its copy registered) against the g++ throw, recorded by "
                 "the release DLL: the median time of a throw not loaded and recorded, the "
                 "second as a multiple of the first, and that multiple against the g++ "
                 "throw's in the same turn (target: the same cost, ≤ 1.1x).\n\n";
    if (libcxx.time_throws == nullptr || present.empty() || present[0] != files[0]) {
        std::cout << "Skipped: quarn_bench_libcxx_throw.dll or the release DLL not found.\n";
        return 0;
    }
    table libcxx_results({"depth", "throw", "not loaded", "recorded", "recorded vs not loaded",
                          "vs g++'s", "trace recorded"});
    for (int depth : {10, 100})
        add_libcxx_rows(libcxx_results, depth, library, timing);
    libcxx_results.print(std::cout);
}
