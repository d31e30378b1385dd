/*
 * Checks the throw hook against real throws and hand-made exception records by looking straight
 * into the calling thread's store. One environment installs the hook for the whole run, and the
 * fixture attaches the store anew before each test, so entry indexes and counts start from
 * nothing. Tests then throw inside nested handlers and compare three things: the entry's object
 * with the caught reference, the entry's dump with what the query answers, and the store before
 * and after an event that should leave it alone. The heap watcher tells a dump that was reused
 * from one that was freed.
 */
#include <quarn/throwsnap.h>

#include "cpp_exceptions.hpp"
#include "thread_stores.hpp"
#include "throw_hook.hpp"
#include "watched_heap.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <exception>
#include <vector>

namespace impl = quarn::stacktrace::impl;

namespace {

// The library's start, run in this program: the hook sees every exception
// raised here and the main thread has a store.
class hook_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        impl::open_store_slot();
        impl::start_watching_msvc_runtimes();
        impl::install_throw_hook();
        impl::attach_thread_store();
    }
    void TearDown() override
    {
        // The hook goes first, so that an exception raised while the rest is taken down no longer
        // reaches it. The store is detached while its slot is still open.
        impl::remove_throw_hook(true);
        impl::stop_watching_msvc_runtimes();
        impl::detach_thread_store();
        impl::close_store_slot();
    }
};

// The variable exists for its initializer, which registers the environment before main runs.
// GoogleTest owns the object and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new hook_environment);

struct error {
    int id;
};

const void* query()
{
    return quarn_stacktrace_impl_current_exception_stacktrace();
}

// What the store holds, dump contents included, to tell that nothing changed.
struct store_image {
    // The three vectors run in parallel, one element for each entry below the store's count. The
    // rethrown flag and the rethrow dump are not part of the image, so two images can be equal
    // although a rethrow changed those.
    std::vector<std::uint64_t> objects;
    std::vector<std::uint64_t*> dumps;
    std::vector<std::array<std::uint64_t, impl::frame_dump_bytes / 8>> contents;

    bool operator==(const store_image& other) const
    {
        return objects == other.objects && dumps == other.dumps && contents == other.contents;
    }
};

class throw_hook_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Dropping the old store and attaching another keeps entries of an earlier test out of the
        // counts. The watcher is reset last, so that blocks freed by the detach do not pass for
        // blocks freed by the test.
        impl::detach_thread_store();
        impl::attach_thread_store();
        watched_heap::reset();
    }
    void TearDown() override { watched_heap::reset(); }

    // Dereferences without a check: it relies on the store that SetUp attached to this thread.
    const impl::thread_trace_store& store() const { return *impl::current_store(); }
    const void* object(std::uint32_t i) const
    {
        return reinterpret_cast<const void*>(store().entries[i].thrown_object);
    }
    std::uint64_t* dump(std::uint32_t i) const { return store().entries[i].dump; }

    store_image image() const
    {
        store_image result;
        for (std::uint32_t i = 0; i < store().count; ++i) {
            result.objects.push_back(store().entries[i].thrown_object);
            result.dumps.push_back(dump(i));
            // The new array is zeroed, so an entry without a dump compares equal to another such
            // entry instead of comparing leftover bytes.
            result.contents.emplace_back();
            if (dump(i) != nullptr)
                std::memcpy(result.contents.back().data(), dump(i), impl::frame_dump_bytes);
        }
        return result;
    }
};

TEST_F(throw_hook_test, real_throws_are_recorded_as_they_nest)
{
    // Declared outside the handlers because later steps compare them after the dumps may have been
    // freed. From then on they serve as addresses only and must not be read through.
    std::uint64_t *dump_a = nullptr, *dump_b = nullptr, *dump_c = nullptr;
    try {
        throw error{1};
    } catch (const error& a) {
        ASSERT_EQ(store().count, 1u);
        EXPECT_EQ(object(0), &a);
        dump_a = dump(0);
        ASSERT_NE(dump_a, nullptr);
        EXPECT_NE(dump_a[0], 0u);
        EXPECT_EQ(query(), dump_a);
        try {
            throw error{2};
        } catch (const error& b) {
            ASSERT_EQ(store().count, 2u);
            EXPECT_EQ(object(1), &b);
            dump_b = dump(1);
            EXPECT_EQ(query(), dump_b);
            try {
                throw error{3};
            } catch (const error& c) {
                ASSERT_EQ(store().count, 3u);
                EXPECT_EQ(object(2), &c);
                dump_c = dump(2);
                EXPECT_EQ(query(), dump_c);
            }
            // Leaving a handler raises nothing, so the hook has not run since error 3 was thrown.
            // The query has to go by the exception handled now, not by the newest entry.
            EXPECT_EQ(query(), dump_b);
        }
        EXPECT_EQ(query(), dump_a);
        try {
            throw error{5};
        } catch (const error& e) {
            // Only error 1 is still being handled, so the count goes from 3 to 2: entry 0 stays,
            // entry 1 is taken over together with dump_b, and the dump of entry 2 is freed.
            ASSERT_EQ(store().count, 2u);
            EXPECT_EQ(object(1), &e);
            EXPECT_EQ(dump(1), dump_b);
            EXPECT_TRUE(watched_heap::was_freed(dump_c));
            const store_image before = image();
            try {
                throw;
            } catch (const error& again) {
                EXPECT_EQ(&again, &e);
                // The image includes the dump's bytes, so this also fails if the rethrow writes
                // its own addresses over those of the first throw.
                EXPECT_TRUE(image() == before);
                EXPECT_EQ(query(), dump_b);
            }
        }
    }
    EXPECT_EQ(query(), nullptr);
    try {
        throw error{4};
    } catch (const error& d) {
        // With no handler active the new throw takes entry 0 and its dump, and the count falls
        // from 2 to 1.
        ASSERT_EQ(store().count, 1u);
        EXPECT_EQ(object(0), &d);
        EXPECT_EQ(dump(0), dump_a);
        EXPECT_TRUE(watched_heap::was_freed(dump_b));
        // Equal addresses alone would not prove reuse, since the heap may hand out a block again
        // right after it was freed.
        EXPECT_FALSE(watched_heap::was_freed(dump_a));
    }
}

TEST_F(throw_hook_test, throwing_the_handled_object_again_keeps_its_entry_and_records_beside_it)
{
    try {
        throw error{1};
    } catch (const error& a) {
        const store_image before = image();
        EXPECT_FALSE(store().entries[0].rethrown);
        try {
            std::rethrow_exception(std::current_exception());
        } catch (const error& again) {
            EXPECT_EQ(&again, &a);
            // The rethrow shows up only in the fields that the image leaves out: the flag and a
            // separate dump, both checked below.
            EXPECT_TRUE(image() == before);
            EXPECT_EQ(query(), dump(0));
            EXPECT_TRUE(store().entries[0].rethrown);
            ASSERT_NE(store().entries[0].rethrow_dump, nullptr);
            EXPECT_NE(store().entries[0].rethrow_dump[0], 0u);
        }
    }
    // A new throw into the slot is not rethrown, and keeps the rethrow's
    // dump for its own rethrows.
    const std::uint64_t* const rethrow_dump = store().entries[0].rethrow_dump;
    try {
        throw error{2};
    } catch (const error&) {
        EXPECT_FALSE(store().entries[0].rethrown);
        EXPECT_EQ(store().entries[0].rethrow_dump, rethrow_dump);
        EXPECT_FALSE(watched_heap::was_freed(rethrow_dump));
    }
}

TEST_F(throw_hook_test, a_stored_exception_thrown_again_is_recorded_for_its_own_object)
{
    // Keeps the first object alive after its handler ends, so error 2 cannot be placed at the same
    // address.
    std::exception_ptr stored;
    const void* original = nullptr;
    try {
        throw error{1};
    } catch (const error& a) {
        stored = std::current_exception();
        original = &a;
    }
    try {
        throw error{2};
    } catch (const error&) {
        try {
            std::rethrow_exception(stored);
        } catch (const error& again) {
            EXPECT_EQ(&again, original);
            // Error 2, being handled, holds entry 0, where the stored object was first recorded.
            // The rethrow therefore has to add entry 1 for it.
            ASSERT_EQ(store().count, 2u);
            EXPECT_EQ(object(1), original);
            EXPECT_EQ(query(), dump(1));
        }
    }
}

TEST_F(throw_hook_test, recording_off_keeps_the_entries_and_answers_for_them)
{
    // The pointer leads into the current store itself, so it is good only as long as that store is
    // attached. Switching recording off in one test does not carry over, because the next test
    // gets another store.
    bool* const recording = quarn_stacktrace_impl_ref_capture_stacktraces_at_throw();
    ASSERT_EQ(recording, &impl::current_store()->capture_stacktraces_at_throw);
    EXPECT_TRUE(*recording);
    try {
        throw error{1};
    } catch (const error&) {
        const void* const dump_a = query();
        *recording = false;
        const store_image before = image();
        try {
            throw error{2};
        } catch (const error&) {
            EXPECT_TRUE(image() == before);
            // Error 1 still has an entry, but its object is not the one handled here, so its dump
            // must not be given as the answer.
            EXPECT_EQ(query(), nullptr);
        }
        EXPECT_EQ(query(), dump_a);
        *recording = true;
        try {
            throw error{3};
        } catch (const error& c) {
            ASSERT_EQ(store().count, 2u);
            EXPECT_EQ(object(1), &c);
        }
    }
}

TEST_F(throw_hook_test, an_unrecorded_throw_forgets_an_entry_of_its_object)
{
    bool* const recording = quarn_stacktrace_impl_ref_capture_stacktraces_at_throw();
    const void* first = nullptr;
    try {
        throw error{1};
    } catch (const error& a) {
        first = &a;
    }
    std::uint64_t* const dump_a = dump(0);
    *recording = false;
    try {
        throw error{2};
    } catch (const error& b) {
        *recording = true;
        // The case exists only if the second object lands at the address of the first, which has
        // been destroyed by now. Otherwise the checks below would prove nothing.
        ASSERT_EQ(&b, first);
        ASSERT_EQ(store().count, 1u);
        // The entry loses its object but keeps its place and its dump for reuse. With the old
        // address left in, the query would match error 2 to the dump of error 1.
        EXPECT_EQ(object(0), nullptr);
        EXPECT_EQ(dump(0), dump_a);
        EXPECT_EQ(query(), nullptr);
    }
}

// A destructor that throws and catches while an exception is unwound.
struct cleanup {
    const void** inner;
    ~cleanup()
    {
        // The exception has to be caught in here: one that left the destructor during unwinding
        // would end the program through std::terminate.
        try {
            throw error{-1};
        } catch (const error& e) {
            *inner = &e;
        }
    }
};

[[gnu::noipa]] void throw_past_a_cleanup(const void** inner)
{
    // Destroyed only once error 1 is on its way to the handler, so the hook sees error 1 first and
    // error -1 second.
    const cleanup c{inner};
    throw error{1};
}

TEST_F(throw_hook_test, a_throw_during_unwinding_nests_above_the_exception_in_flight)
{
    const void* inner = nullptr;
    try {
        throw_past_a_cleanup(&inner);
    } catch (const error& a) {
        // Error -1 keeps entry 1 although its handler is over, because no throw has come since.
        // The query must still answer with entry 0.
        ASSERT_EQ(store().count, 2u);
        EXPECT_EQ(object(0), &a);
        EXPECT_EQ(object(1), inner);
        EXPECT_EQ(query(), dump(0));
        std::uint64_t* const dump_inner = dump(1);
        try {
            throw error{2};
        } catch (const error& b) {
            // The finished inner exception gives way: error 2 takes entry 1 and the dump in it, so
            // the count stays at 2.
            ASSERT_EQ(store().count, 2u);
            EXPECT_EQ(object(1), &b);
            EXPECT_EQ(dump(1), dump_inner);
        }
    }
}

TEST_F(throw_hook_test, a_throw_inside_an_unrecorded_handler_starts_again_at_the_bottom)
{
    bool* const recording = quarn_stacktrace_impl_ref_capture_stacktraces_at_throw();
    try {
        throw error{1};
    } catch (const error&) {
        std::uint64_t* const dump_a = dump(0);
        try {
            throw error{2};
        } catch (const error&) {
            std::uint64_t* const dump_b = dump(1);
            *recording = false;
            try {
                throw error{3};
            } catch (const error&) {
                *recording = true;
                try {
                    throw error{4};
                } catch (const error& d) {
                    // Error 3, the exception being handled, has no entry to nest above, so error 4
                    // goes to entry 0 although errors 1 and 2 are still being handled. It takes
                    // over dump_a, and dump_b is freed.
                    ASSERT_EQ(store().count, 1u);
                    EXPECT_EQ(object(0), &d);
                    EXPECT_EQ(dump(0), dump_a);
                    EXPECT_TRUE(watched_heap::was_freed(dump_b));
                }
            }
        }
    }
}

TEST_F(throw_hook_test, an_exception_without_a_dump_answers_null_and_nests_as_usual)
{
    try {
        throw error{1};
    } catch (const error&) {
        watched_heap::fail_dumps(true);
        try {
            throw error{2};
        } catch (const error& b) {
            watched_heap::fail_dumps(false);
            // The entry is made even though its dump could not be allocated. That keeps the
            // object's place, so error 3 nests above it as entry 2.
            ASSERT_EQ(store().count, 2u);
            EXPECT_EQ(object(1), &b);
            EXPECT_EQ(query(), nullptr);
            try {
                throw error{3};
            } catch (const error&) {
                ASSERT_EQ(store().count, 3u);
                EXPECT_NE(query(), nullptr);
            }
        }
    }
}

// Lets the test's own records go on after the hook has seen them, as a
// handler further along would.
bool continue_test_records = false;
std::vector<DWORD> codes_seen_after_the_hook;

LONG WINAPI continue_after_test_records(EXCEPTION_POINTERS* pointers)
{
    // Set only around the records the test raises itself. The real throw in the same test must
    // pass through here to reach its catch.
    if (!continue_test_records)
        return EXCEPTION_CONTINUE_SEARCH;
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    // Continuing at the same address would run the faulting read again without end. Records from
    // RaiseException need no such step, since continuing them just returns from that call.
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION)
        pointers->ContextRecord->Rip += 2;
    codes_seen_after_the_hook.push_back(record.ExceptionCode);
    return EXCEPTION_CONTINUE_EXECUTION;
}

// A real access violation: a read through a null pointer by a two-byte
// instruction that the handler above steps over.
[[gnu::noipa]] void read_through_null()
{
    asm volatile("xorl %%eax, %%eax\n\tmovl (%%rax), %%eax" ::: "rax", "memory");
}

TEST_F(throw_hook_test, records_that_are_no_cpp_throw_change_nothing_and_go_on)
{
    // A first argument of 0 puts the handler at the end of the list. Ahead of the hook it would
    // end the search, and the hook would not see the records.
    PVOID const handler = AddVectoredExceptionHandler(0, continue_after_test_records);
    codes_seen_after_the_hook.clear();
    int other = 0;
    const ULONG_PTR o = reinterpret_cast<ULONG_PTR>(&other);
    struct case_t {
        DWORD code;
        std::vector<ULONG_PTR> parameters;
        bool recorded;
    };
    const ULONG_PTR magic = 0x19930520;
    // A record counts only with code 0xE06D7363, 0x19930520 as its first parameter, a nonzero
    // object as its second, and three or four parameters in all. Each unrecorded row breaks one of
    // these conditions.
    const case_t cases[] = {
        {0xE06D7363, {magic, o}, false},
        {0xE06D7363, {magic, o, 0, 0, 0}, false},
        {0xE06D7363, {0x19930521, o, 0}, false},
        {0xE06D7363, {0, o, 0, 0}, false},
        {0x21474343, {o}, false},
        {0xE06D7364, {magic, o, 0}, false},
        {0xE06D7363, {magic, 0, 0}, false},
        {0xE06D7363, {magic, 0, 0, 0}, false},
        {0xE06D7363, {magic, o, 0}, true},
        {0xE06D7363, {magic, o, 0, 0}, true},
    };
    try {
        throw error{1};
    } catch (const error&) {
        for (const case_t& c : cases) {
            const store_image before = image();
            continue_test_records = true;
            RaiseException(c.code, 0, static_cast<DWORD>(c.parameters.size()), c.parameters.data());
            continue_test_records = false;
            if (c.recorded) {
                // Both recorded rows end at a count of 2: error 1 is the handled exception
                // throughout, so the second row replaces the entry of the first.
                ASSERT_EQ(store().count, 2u);
                EXPECT_EQ(object(1), &other);
            } else {
                EXPECT_TRUE(image() == before) << std::hex << c.code << " " << c.parameters.size();
            }
        }
        const store_image before = image();
        continue_test_records = true;
        read_through_null();
        continue_test_records = false;
        EXPECT_TRUE(image() == before);
    }
    RemoveVectoredExceptionHandler(handler);
    // Ten raised records and one access violation make 11, which shows that the hook passed on the
    // ones it recorded as well as the ones it ignored.
    EXPECT_EQ(codes_seen_after_the_hook.size(), std::size(cases) + 1);
}

TEST_F(throw_hook_test, keeps_the_last_error_and_always_continues_the_search)
{
    int object = 0;
    EXCEPTION_RECORD record{};
    record.ExceptionCode = 0xE06D7363;
    record.NumberParameters = 3;
    record.ExceptionInformation[0] = 0x19930520;
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(&object);
    CONTEXT context{};
    EXCEPTION_POINTERS pointers{&record, &context};
    // Called here, not through the gate: nothing to walk.
    const impl::caller_registers no_caller{};

    SetLastError(1234);
    EXPECT_EQ(impl::throw_hook(&pointers, no_caller), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(GetLastError(), 1234u);
    // Shows that the first call took the recording path, so the last error was kept across that
    // work too. The access violation below covers the path that records nothing.
    EXPECT_EQ(store().count, 1u);

    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    SetLastError(1234);
    EXPECT_EQ(impl::throw_hook(&pointers, no_caller), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST_F(throw_hook_test, the_pending_traces_check_changes_nothing)
{
    try {
        throw error{1};
    } catch (const error&) {
        const store_image before = image();
        // Called while an entry exists and its exception is being handled, so that a check which
        // cleared or altered the store would be noticed.
        quarn::stacktrace::impl::assert_no_pending_traces();
        EXPECT_TRUE(image() == before);
        EXPECT_NE(query(), nullptr);
    }
}

} // namespace
