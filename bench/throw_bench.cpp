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
};

void enter(trace_library_switch& library, const configuration& c, int depth)
{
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
        results.add({std::to_string(depth), c.name, fine_ratio_text(slowdown),
                     trace_dll && !c.recording ? ceiling_text(slowdown, 1.02) : "—",
                     trace_dll ? fine_ratio_text(speedup(result, other_dll_row, i)) : "—",
                     last_catch_had_trace ? "yes" : "no",
                     c.recording ? share_text(speedup(result, i, walk)) : "—"});
    }
    library.enter(trace_library_switch::none, false);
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
                 "checked against. The stack walk is RtlCaptureStackBackTrace "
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
}
