#include "heap_blocks.hpp"
#include "process_figures.hpp"
#include "stack_frames.hpp"

#include <quarn/tracesym.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// These tests load the DLLs themselves, so that threads can run before the
// load and both configurations can watch the same throw.
namespace {

struct error {
    int id;
};

[[gnu::noipa]] void throw_error(int id)
{
    throw error{id};
}

[[gnu::noipa]] void call_thrower(int id)
{
    throw_error(id);
    asm volatile("");
}

bool leads_through_the_thrower(const std::vector<std::uint64_t>& frames)
{
    const int thrower =
        stack_frames::first_return_into(frames, reinterpret_cast<const void*>(&throw_error));
    return thrower >= 0 && static_cast<std::size_t>(thrower) + 1 < frames.size() &&
           stack_frames::returns_into(frames[thrower + 1],
                                      reinterpret_cast<const void*>(&call_thrower));
}

class loaded_library {
public:
    explicit loaded_library(const wchar_t* name) : loaded_library(LoadLibraryW(name)) {}
    // Takes over a reference the caller holds.
    explicit loaded_library(HMODULE module) : module_(module)
    {
        query_ = reinterpret_cast<query_function>(reinterpret_cast<void (*)()>(
            GetProcAddress(module_, "quarn_stacktrace_impl_current_exception_stacktrace")));
        recording_ = reinterpret_cast<switch_function>(reinterpret_cast<void (*)()>(
            GetProcAddress(module_, "quarn_stacktrace_impl_ref_capture_stacktraces_at_throw")));
    }
    ~loaded_library() { FreeLibrary(module_); }
    loaded_library(const loaded_library&) = delete;
    loaded_library& operator=(const loaded_library&) = delete;

    bool loaded() const { return query_ != nullptr && recording_ != nullptr; }
    const void* query() const { return query_(); }
    bool* recording() const { return recording_(); }

private:
    using query_function = const void* (*)();
    using switch_function = bool* (*)();
    HMODULE module_;
    query_function query_ = nullptr;
    switch_function recording_ = nullptr;
};

class gate {
public:
    gate() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~gate() { CloseHandle(event_); }
    gate(const gate&) = delete;
    gate& operator=(const gate&) = delete;
    void open() { SetEvent(event_); }
    void wait() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

TEST(late_load, a_thread_running_before_the_load_records_once_switched_on)
{
    gate started;
    gate loaded;
    const loaded_library* library = nullptr;
    const void* dump_while_off = nullptr;
    bool recording_at_first = true;
    std::vector<std::uint64_t> frames;
    const void* dump = nullptr;
    std::thread early([&] {
        started.open();
        loaded.wait();
        if (!library->loaded())
            return;
        try {
            throw error{1};
        } catch (const error&) {
            dump_while_off = library->query();
        }
        recording_at_first = *library->recording();
        *library->recording() = true;
        try {
            call_thrower(2);
        } catch (const error&) {
            dump = library->query();
            if (dump != nullptr)
                frames = stack_frames::addresses(dump);
        }
    });

    // A new thread is only running once it is in its start routine: until
    // then the loader may still announce it to DLLs loaded meanwhile.
    started.wait();
    const loaded_library throwsnap(L"quarn_throwsnap.dll");
    library = &throwsnap;
    loaded.open();
    early.join();
    ASSERT_TRUE(throwsnap.loaded());

    EXPECT_EQ(dump_while_off, nullptr);
    EXPECT_FALSE(recording_at_first);
    ASSERT_NE(dump, nullptr);
    EXPECT_TRUE(leads_through_the_thrower(frames));
    // The library releases the stores of such threads at their end as well.
    EXPECT_FALSE(is_allocated(dump));

    // The loading thread and threads started afterwards record from the start.
    EXPECT_TRUE(*throwsnap.recording());
    try {
        call_thrower(3);
    } catch (const error&) {
        EXPECT_TRUE(leads_through_the_thrower(stack_frames::addresses(throwsnap.query())));
    }
    bool later_recorded = false;
    std::thread later([&] {
        try {
            throw error{4};
        } catch (const error&) {
            later_recorded = throwsnap.query() != nullptr;
        }
    });
    later.join();
    EXPECT_TRUE(later_recorded);
}

// The hook asks an MSVC run-time loaded after the library as well. Its count
// of the exceptions being unwound, raised here by hand, keeps the entry of an
// earlier throw as that of an exception in flight, so a throw outside any
// handler nests above it instead of taking its slot. A UCRT program's own
// run-time is ucrtbase.dll, loaded before the library: there the same shows
// that the hook asks the run-time it found loaded.
TEST(late_load, an_msvc_run_time_loaded_after_the_library_is_asked_too)
{
#if defined(_UCRT)
    ASSERT_NE(GetModuleHandleW(L"ucrtbase.dll"), nullptr);
#else
    ASSERT_EQ(GetModuleHandleW(L"ucrtbase.dll"), nullptr);
#endif
    const loaded_library throwsnap(L"quarn_throwsnap.dll");
    ASSERT_TRUE(throwsnap.loaded());
    const HMODULE runtime = LoadLibraryW(L"ucrtbase.dll");
    ASSERT_NE(runtime, nullptr);
    const auto processing_throw = reinterpret_cast<int* (*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(runtime, "__processing_throw")));
    ASSERT_NE(processing_throw, nullptr);
    const auto query_after_a_throw = [&] {
        try {
            throw error{1};
        } catch (const error&) {
            return throwsnap.query();
        }
    };
    const void* const first = query_after_a_throw();
    *processing_throw() = 1;
    const void* const while_unwinding = query_after_a_throw();
    *processing_throw() = 0;
    EXPECT_NE(first, nullptr);
    EXPECT_NE(while_unwinding, nullptr);
    EXPECT_NE(while_unwinding, first);
    EXPECT_EQ(query_after_a_throw(), first);
    FreeLibrary(runtime);
}

TEST(both_configurations, the_debug_dump_has_one_more_leading_address_of_the_same_throw)
{
    const loaded_library release(L"quarn_throwsnap.dll");
    const loaded_library debug(L"quarn_throwsnapd.dll");
    ASSERT_TRUE(release.loaded());
    ASSERT_TRUE(debug.loaded());
    try {
        call_thrower(1);
    } catch (const error&) {
        ASSERT_NE(release.query(), nullptr);
        ASSERT_NE(debug.query(), nullptr);
        const std::vector<std::uint64_t> release_frames = stack_frames::addresses(release.query());
        const std::vector<std::uint64_t> debug_frames = stack_frames::addresses(debug.query());
        EXPECT_TRUE(leads_through_the_thrower(release_frames));
        ASSERT_EQ(debug_frames.size(), release_frames.size() + 1);
        EXPECT_TRUE(
            std::equal(release_frames.begin(), release_frames.end(), debug_frames.begin() + 1));
        // Under Wine a release dump starts in RtlRaiseException, which
        // RaiseException called.
        const void* const raise = reinterpret_cast<const void*>(
            GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "RaiseException"));
        EXPECT_EQ(stack_frames::first_return_into(release_frames, raise), 1);
    }
}

TEST(unload, removes_the_hook_so_that_later_throws_still_work)
{
    {
        const loaded_library throwsnap(L"quarn_throwsnap.dll");
    }
    ASSERT_EQ(GetModuleHandleW(L"quarn_throwsnap.dll"), nullptr);
    bool caught = false;
    try {
        call_thrower(1);
    } catch (const error&) {
        caught = true;
    }
    EXPECT_TRUE(caught);
}

const wchar_t* const both_libraries[] = {L"quarn_throwsnap.dll", L"quarn_throwsnapd.dll"};

TEST(unload, frees_the_stores_of_threads_still_running)
{
    constexpr int thread_count = 8;
    for (const wchar_t* name : both_libraries) {
        auto library = std::make_unique<loaded_library>(name);
        ASSERT_TRUE(library->loaded());
        std::atomic<int> recorded{0};
        std::vector<const void*> dumps(thread_count);
        gate unloaded;
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; ++t)
            threads.emplace_back([&, t] {
                try {
                    throw error{t};
                } catch (const error&) {
                    dumps[t] = library->query();
                }
                ++recorded;
                unloaded.wait();
            });
        while (recorded < thread_count)
            std::this_thread::yield();
        for (const void* dump : dumps)
            EXPECT_TRUE(dump != nullptr && is_allocated(dump));
        library.reset();
        for (const void* dump : dumps)
            EXPECT_FALSE(is_allocated(dump)) << dump;
        unloaded.open();
        for (std::thread& thread : threads)
            thread.join();
    }
}

// Threads that throw while the library is unloaded and loaded again, over and
// over: none may still be inside the library's code when it is unmapped, and
// the unload, which holds the loader's lock, must not wait for a hook that
// wants it. Each thread throws on short-lived threads of its own, so that
// most throws happen on threads started under the current load, which
// record them; with an MSVC run-time loaded the hook asks it as well. Each
// cycle waits for a throw to be caught, so that throws meet every unload
// however busy the machine is.
TEST(unload, while_other_threads_throw_never_runs_code_that_is_gone)
{
    constexpr int thread_count = 16;
    constexpr int throws_per_thread = 20;
    constexpr int cycles = 50;
    const HMODULE msvc_runtime = LoadLibraryW(L"ucrtbase.dll");
    ASSERT_NE(msvc_runtime, nullptr);
    for (const wchar_t* name : both_libraries) {
        HMODULE module = LoadLibraryW(name);
        ASSERT_NE(module, nullptr);
        std::atomic<bool> stop{false};
        std::atomic<long> caught{0};
        const auto throw_and_catch = [&](int id) {
            for (int i = 0; i < throws_per_thread && !stop; ++i) {
                try {
                    call_thrower(id);
                } catch (const error&) {
                    ++caught;
                }
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; ++t)
            threads.emplace_back([&, t] {
                while (!stop)
                    std::thread(throw_and_catch, t).join();
            });
        // Started under the first load, so it had a store there, which the
        // unload freed: under a later load it is a thread like any other that
        // was running before, with recording off.
        gate cycled;
        const loaded_library* reloaded = nullptr;
        bool recording_after_the_reloads = true;
        std::thread witness([&] {
            cycled.wait();
            recording_after_the_reloads = *reloaded->recording();
        });

        for (int cycle = 0; cycle < cycles; ++cycle) {
            const long caught_before = caught;
            FreeLibrary(module);
            Sleep(1);
            module = LoadLibraryW(name);
            ASSERT_NE(module, nullptr);
            while (caught == caught_before)
                std::this_thread::yield();
        }
        {
            const loaded_library library(name);
            reloaded = &library;
            cycled.open();
            witness.join();
        }
        stop = true;
        for (std::thread& thread : threads)
            thread.join();
        FreeLibrary(module);
        EXPECT_FALSE(recording_after_the_reloads);
    }
    FreeLibrary(msvc_runtime);
}

// Both libraries loaded and freed over and over while threads throw, and
// their handlers hold whichever library is loaded, switch its recording on
// and read the trace; every fourth thread resolves every frame as well, the
// others throw all the more often. Wine's stack walk reads the loader's list
// of modules without its lock, and faults where a module is taken off the
// list under it: the hook's own walk must never pass the list's entries of
// the libraries. Bounded by counts: each thread throws a fixed number of
// times, and the loading goes on until they are done, for most_cycles at the
// most: left to the threads alone, the count follows the machine's load
// (45,000 cycles here on one run).
TEST(unload, of_either_library_while_handlers_read_and_resolve_traces_of_the_other)
{
    constexpr int thread_count = 16;
    constexpr int min_cycles = 50;
    constexpr int most_cycles = 2000;
    std::atomic<int> running{thread_count};
    std::atomic<long> misled{0};
    const auto handle = [&](bool resolve) {
        for (const wchar_t* name : both_libraries) {
            HMODULE module = nullptr;
            if (!GetModuleHandleExW(0, name, &module))
                continue;
            const loaded_library held(module);
            *held.recording() = true;
            const void* const dump = held.query();
            if (dump == nullptr)
                continue;
            if (!leads_through_the_thrower(stack_frames::addresses(dump)))
                ++misled;
            if (!resolve)
                continue;
            for (const quarn::stacktrace::resolved_frame& frame :
                 quarn::stacktrace::resolve_frame_dump(dump))
                if (frame.module.empty())
                    ++misled;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            const bool resolve = t % 4 == 0;
            for (int i = 0; i < (resolve ? 200 : 5000); ++i) {
                try {
                    call_thrower(t);
                } catch (const error&) {
                    handle(resolve);
                }
            }
            --running;
        });
    for (int cycle = 0; cycle < most_cycles && (cycle < min_cycles || running != 0); ++cycle) {
        const loaded_library release(L"quarn_throwsnap.dll");
        const loaded_library debug(L"quarn_throwsnapd.dll");
        ASSERT_TRUE(release.loaded());
        ASSERT_TRUE(debug.loaded());
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(misled, 0);
}

// Each load takes over the gate that the first load of the library made, so
// that a program that loads and frees a library over and over keeps nothing
// of each load (it kept a mapping of two pages before), and records throws
// under every load.
TEST(reload, keeps_no_mapping_of_each_load_and_records_under_each)
{
    constexpr int settled = 50;
    constexpr int cycles = 300;
    for (const wchar_t* name : both_libraries) {
        process_figures when_settled;
        int unrecorded = 0;
        for (int cycle = 0; cycle <= cycles; ++cycle) {
            {
                const loaded_library library(name);
                ASSERT_TRUE(library.loaded());
                *library.recording() = true;
                try {
                    call_thrower(cycle);
                } catch (const error&) {
                    const void* const dump = library.query();
                    if (dump == nullptr ||
                        !leads_through_the_thrower(stack_frames::addresses(dump)))
                        ++unrecorded;
                }
            }
            if (cycle == settled)
                when_settled = figures_now();
        }
        EXPECT_EQ(unrecorded, 0);
        EXPECT_LT(figures_now().mappings - when_settled.mappings, (cycles - settled) / 10);
    }
}

} // namespace
