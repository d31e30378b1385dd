/*
 * Checks the exported functions by throwing on known paths and seeing where the recorded return
 * addresses lead. Most tests throw through call_thrower and throw_error, then query inside the
 * handler, while the exception is still the current one. The rethrow tests compare two dumps of
 * one exception, that of its first throw and that of its latest rethrow. The recording switch
 * belongs to the calling thread, so a test that turns it off has to turn it on again for the tests
 * after it. The last tests cover the text made from a dump.
 */
#include <quarn/throwsnap.h>
#include <quarn/throwsnap_format.hpp>

#include "heap_blocks.hpp"
#include "stack_frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

// Defined in a C source that includes the same public header; its _Bool pointer arrives here as
// bool*.
extern "C" const void* query_from_c(void);
extern "C" bool* recording_switch_from_c(void);
extern "C" int frame_dump_bytes_from_c(void);

// A failed check of the shared scenarios fails the test that runs them.
#define CHECK(condition) EXPECT_TRUE(condition)
#include "throw_scenarios.hpp"

namespace {

// noipa keeps this a function of its own, neither inlined nor cloned, so that a return address can
// be matched to it by its address.
[[gnu::noipa]] void throw_error(int id)
{
    throw error{id};
}

// The empty asm after the call keeps it from becoming a tail call. As a jump it would leave no
// return address in this function, and the check for the thrower's caller would fail.
[[gnu::noipa]] void call_thrower(int id)
{
    throw_error(id);
    asm volatile("");
}

HMODULE library_module()
{
    HMODULE module = nullptr;
    // Finds the module by an address inside it, so no file name is needed. The reference count
    // stays unchanged, so callers must not free the handle.
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&quarn_stacktrace_impl_current_exception_stacktrace), &module);
    return module;
}

// The dump leads into the function that threw and on into its caller.
bool leads_through_the_thrower(const void* dump)
{
    if (dump == nullptr)
        return false;
    const std::vector<std::uint64_t> frames = stack_frames::addresses(dump);
    const int thrower =
        stack_frames::first_return_into(frames, reinterpret_cast<const void*>(&throw_error));
    // The bounds test must come before frames[thrower + 1] is read. With the thrower at index 3 of
    // 4 frames, 4 < 4 is false and the answer is false, without a read past the end.
    return thrower >= 0 && static_cast<std::size_t>(thrower) + 1 < frames.size() &&
           stack_frames::returns_into(frames[thrower + 1],
                                      reinterpret_cast<const void*>(&call_thrower));
}

TEST(frame_dump, holds_the_return_addresses_of_the_throwing_stack)
{
    try {
        call_thrower(1);
    } catch (const error&) {
        const void* const dump = query();
        ASSERT_NE(dump, nullptr);
        EXPECT_TRUE(leads_through_the_thrower(dump));
        const std::vector<std::uint64_t> frames = stack_frames::addresses(dump);
        // A dump takes 4096 bytes, which is 512 addresses of 8 bytes; one is the terminating zero,
        // which leaves 511 at most.
        EXPECT_LE(frames.size(), 511u);
        const HMODULE library = library_module();
        ASSERT_NE(library, nullptr);
        // The library's own frames, on the stack while it records, must not show up in the dump.
        for (std::uint64_t frame : frames)
            EXPECT_FALSE(stack_frames::in_module(frame, library)) << std::hex << frame;
    }
}

TEST(exported_query, follows_the_nesting_and_reuses_and_frees_dumps)
{
    records_as_the_handled_exceptions_nest();
}

TEST(exported_query, a_rethrown_exception_keeps_the_dump_of_its_first_throw)
{
    a_rethrow_caught_further_out_keeps_the_first_dump();
    try {
        try {
            call_thrower(2);
        } catch (const error&) {
            std::rethrow_exception(std::current_exception());
        }
    } catch (const error&) {
        EXPECT_TRUE(leads_through_the_thrower(query()));
    }
}

const void* rethrow_query()
{
    return quarn_throwsnap_current_exception_rethrow_stacktrace();
}

// The rethrow happens in this function itself, so its dump has a return address here. throw_error
// has been unwound by the time the handler runs and can't appear in that dump.
[[gnu::noipa]] void rethrow_in_handler(int id)
{
    try {
        call_thrower(id);
    } catch (const error&) {
        throw;
    }
}

[[gnu::noipa]] void rethrow_stored(const std::exception_ptr& stored)
{
    std::rethrow_exception(stored);
}

// The returned pointer keeps the exception object alive after its handler has ended, so it can be
// rethrown later, even from another thread.
std::exception_ptr thrown_and_stored(int id)
{
    try {
        call_thrower(id);
    } catch (const error&) {
        return std::current_exception();
    }
    return nullptr;
}

void rethrow_stored_on_this_thread()
{
    const std::exception_ptr stored = thrown_and_stored(5);
    // The thread's next throw takes the slot the first throw was recorded in.
    try {
        throw error{6};
    } catch (const error&) {
    }
    rethrow_stored(stored);
}

void rethrow_stored_from_an_ended_thread()
{
    std::exception_ptr stored;
    // The join ends the recording thread before the rethrow, so the first dump has to be answered
    // on a thread that never made it.
    std::thread([&stored] { stored = thrown_and_stored(7); }).join();
    rethrow_stored(stored);
}

// Unlike the two cases above, the exception is still being handled here when it is thrown again.
void rethrow_handled_as_stored()
{
    try {
        call_thrower(8);
    } catch (const error&) {
        rethrow_stored(std::current_exception());
    }
}

// Looks for the function anywhere in the dump and, unlike leads_through_the_thrower, asks nothing
// about its caller.
bool leads_through(const void* dump, const void* function)
{
    return dump != nullptr &&
           stack_frames::first_return_into(stack_frames::addresses(dump), function) >= 0;
}

TEST(exported_rethrow_query, answers_the_latest_rethrow_beside_the_first_throw)
{
    const struct {
        void (*run)();
        const void* rethrower;
    } cases[] = {
        {[] { rethrow_in_handler(4); }, reinterpret_cast<const void*>(&rethrow_in_handler)},
        {&rethrow_stored_on_this_thread, reinterpret_cast<const void*>(&rethrow_stored)},
        {&rethrow_stored_from_an_ended_thread, reinterpret_cast<const void*>(&rethrow_stored)},
        {&rethrow_handled_as_stored, reinterpret_cast<const void*>(&rethrow_stored)},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        try {
            cases[i].run();
        } catch (const error&) {
            // Both queries are asked about the same exception: the first must still show the
            // original throw, the second only the rethrow.
            EXPECT_TRUE(leads_through_the_thrower(query())) << i;
            EXPECT_TRUE(leads_through(rethrow_query(), cases[i].rethrower)) << i;
            EXPECT_FALSE(leads_through_the_thrower(rethrow_query())) << i;
        }
    }
}

TEST(exported_rethrow_query, is_null_for_an_exception_not_rethrown)
{
    try {
        call_thrower(9);
    } catch (const error&) {
        EXPECT_EQ(rethrow_query(), nullptr);
    }
    // The slot of a rethrown exception, taken by a new throw.
    try {
        rethrow_in_handler(10);
    } catch (const error&) {
        ASSERT_NE(rethrow_query(), nullptr);
    }
    // Must not inherit the rethrow dump that exception 10 left behind.
    try {
        call_thrower(11);
    } catch (const error&) {
        EXPECT_EQ(rethrow_query(), nullptr);
    }
    // An exception made by std::make_exception_ptr was never thrown: its
    // rethrow is its only throw.
    try {
        rethrow_stored(std::make_exception_ptr(error{12}));
    } catch (const error&) {
        EXPECT_TRUE(leads_through(query(), reinterpret_cast<const void*>(&rethrow_stored)));
        EXPECT_EQ(rethrow_query(), nullptr);
    }
}

TEST(exported_query, an_exception_keeps_its_dump_past_a_destructor_that_throws_and_catches)
{
    an_exception_keeps_its_dump_past_a_destructor_that_throws_and_catches();
}

TEST(exported_switch, turns_recording_off_and_on_for_the_thread)
{
    the_switch_turns_recording_off_and_on();
}

TEST(exported_switch, an_unrecorded_throw_is_never_answered_with_an_earlier_dump)
{
    an_unrecorded_throw_is_never_answered_with_an_earlier_dump();

    // Throwing the handled exception again drops nothing.
    try {
        call_thrower(3);
    } catch (const error&) {
        // Taken while recording is still on, as the dump that both rethrows below have to keep.
        const void* const dump = query();
        *recording() = false;
        try {
            throw;
        } catch (const error&) {
            EXPECT_EQ(query(), dump);
        }
        try {
            std::rethrow_exception(std::current_exception());
        } catch (const error&) {
            EXPECT_EQ(query(), dump);
        }
        *recording() = true;
        EXPECT_TRUE(leads_through_the_thrower(dump));
    }
}

TEST(exported_functions, serve_c_programs_through_the_same_header)
{
    EXPECT_EQ(frame_dump_bytes_from_c(), 4096);
    // Equal pointers show that C and C++ callers on one thread reach the same switch, not copies
    // of it.
    EXPECT_EQ(recording_switch_from_c(), recording());
    try {
        throw error{1};
    } catch (const error&) {
        EXPECT_EQ(query_from_c(), query());
        EXPECT_NE(query_from_c(), nullptr);
    }
    quarn::stacktrace::impl::assert_no_pending_traces();
}

TEST(thread_stores, a_thread_started_after_the_load_records_and_frees_at_its_end)
{
    bool recording_at_start = false;
    const void* dump = nullptr;
    bool allocated_while_running = false;
    bool leads_through = false;
    std::thread thread([&] {
        recording_at_start = *recording();
        try {
            call_thrower(1);
        } catch (const error&) {
            dump = query();
            leads_through = leads_through_the_thrower(dump);
        }
        // Asked after the handler has ended but before the thread does: the dump's memory belongs
        // to the thread's store and outlasts the exception.
        allocated_while_running = is_allocated(dump);
    });
    thread.join();
    EXPECT_TRUE(recording_at_start);
    ASSERT_NE(dump, nullptr);
    EXPECT_TRUE(leads_through);
    EXPECT_TRUE(allocated_while_running);
    // The address is only compared with heap blocks here, never read through, as its memory is
    // gone.
    EXPECT_FALSE(is_allocated(dump));
}

TEST(thread_stores, threads_throwing_at_once_keep_their_own_stores)
{
    constexpr int thread_count = 8;
    constexpr int rounds = 200;
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    // Sized up front, and each thread writes only its own element, so no lock is needed.
    std::vector<const void*> bottom_dumps(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            // Holds each thread until all 8 have started, so that their throws overlap.
            while (ready < thread_count)
                std::this_thread::yield();
            for (int round = 0; round < rounds; ++round) {
                try {
                    call_thrower(t);
                } catch (const error& outer) {
                    const void* const dump_a = query();
                    if (outer.id != t || !leads_through_the_thrower(dump_a))
                        ++failures;
                    // With no exception left in flight, each round's outer throw takes the same
                    // slot again, so its dump has the same address as in the round before.
                    if (round > 0 && dump_a != bottom_dumps[t])
                        ++failures;
                    bottom_dumps[t] = dump_a;
                    try {
                        throw error{round};
                    } catch (const error&) {
                        // The outer exception is still handled, so the nested throw needs a slot
                        // of its own.
                        if (query() == dump_a || query() == nullptr)
                            ++failures;
                    }
                    if (query() != dump_a)
                        ++failures;
                }
            }
            // Every thread holds on to its store until all have checked.
            ++ready;
            // The counter goes on from 8 to 16. If a thread ended early, its freed store could be
            // handed to another, and two threads might then show the same dump address.
            while (ready < 2 * thread_count)
                std::this_thread::yield();
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(std::set<const void*>(bottom_dumps.begin(), bottom_dumps.end()).size(),
              static_cast<std::size_t>(thread_count));
}

TEST(format_frame, names_the_module_and_the_offset_in_it)
{
    const auto address = reinterpret_cast<std::uint64_t>(&throw_error);
    const auto base = reinterpret_cast<std::uint64_t>(GetModuleHandleW(nullptr));
    char offset[32];
    // For a function 0x1540 bytes past the module's base this gives ".exe+0x1540".
    std::snprintf(offset, sizeof offset, ".exe+0x%llx",
                  static_cast<unsigned long long>(address - base));
    const std::string line = quarn::stacktrace::format_frame(address);
    // rfind from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(line.rfind("quarn_throwsnap", 0), 0u) << line;
    EXPECT_EQ(line.find('\\'), std::string::npos) << line;
    EXPECT_NE(line.find(offset), std::string::npos) << line;
    // Nothing may follow the offset.
    EXPECT_EQ(line.size(), line.find(offset) + std::strlen(offset)) << line;

    // Addresses that lie in no module come out as bare hexadecimal.
    EXPECT_EQ(quarn::stacktrace::format_frame(0x10), "0x10");
    EXPECT_EQ(quarn::stacktrace::format_frame(0), "0x0");
}

TEST(format_frame_dump, gives_one_line_per_address_up_to_the_terminator)
{
    const auto address = reinterpret_cast<std::uint64_t>(&throw_error);
    // The address behind the zero must not be formatted: four entries, two lines.
    const std::uint64_t dump[] = {address, 0x10, 0, address};
    const std::vector<std::string> lines = quarn::stacktrace::format_frame_dump(dump);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], quarn::stacktrace::format_frame(address));
    EXPECT_EQ(lines[1], "0x10");
    EXPECT_TRUE(quarn::stacktrace::format_frame_dump(nullptr).empty());
}

} // namespace
