/*
 * Exercises the trace store without throwing anything: addresses of plain ints stand for thrown
 * objects, and the tests say by hand which of them are being handled and how many exceptions are
 * in flight. From these, claim_entry picks a slot, drops the entries above it and hands out the
 * slot's buffer, reusing one that is there. The returned pointers, the list of objects and the
 * watched heap together show what was reused, kept or freed. The calls to record build on one
 * another, so their order within a test matters.
 */
#include "trace_store.hpp"

#include "watched_heap.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace impl = quarn::stacktrace::impl;

namespace {

impl::handled_objects handled(std::initializer_list<const void*> objects)
{
    impl::handled_objects result;
    for (const void* object : objects)
        result.add(object);
    return result;
}

class trace_store_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        watched_heap::reset();
        impl::init_trace_store(store);
    }
    void TearDown() override
    {
        watched_heap::reset();
        impl::release_trace_store(store);
    }

    // A throw of object while the given objects are being handled and
    // in_flight other exceptions are being unwound.
    std::uint64_t* record(const void* object, std::initializer_list<const void*> handling = {},
                          std::uint32_t in_flight = 0)
    {
        // Returns the buffer of the claimed slot, or null if the throw got no entry or an entry
        // without a dump. With the defaults it is a throw outside all handlers.
        return impl::claim_entry(store, object, handled(handling), in_flight);
    }

    std::vector<const void*> objects() const
    {
        std::vector<const void*> result;
        for (std::uint32_t i = 0; i < store.count; ++i)
            result.push_back(reinterpret_cast<const void*>(store.entries[i].thrown_object));
        return result;
    }

    impl::thread_trace_store store{};
    // Just the addresses are used, as the identities of thrown objects.
    int a = 0, b = 0, c = 0, d = 0, e = 0;
};

using objects_t = std::vector<const void*>;

TEST_F(trace_store_test, starts_empty_with_recording_on)
{
    EXPECT_TRUE(store.capture_stacktraces_at_throw);
    EXPECT_EQ(store.count, 0u);
    EXPECT_EQ(store.entries, nullptr);
}

TEST_F(trace_store_test, follows_the_nesting_of_handled_exceptions)
{
    std::uint64_t* const dump_a = record(&a);
    ASSERT_NE(dump_a, nullptr);
    EXPECT_EQ(objects(), (objects_t{&a}));

    std::uint64_t* const dump_b = record(&b, {&a});
    std::uint64_t* const dump_c = record(&c, {&b});
    EXPECT_EQ(objects(), (objects_t{&a, &b, &c}));
    ASSERT_NE(dump_b, nullptr);
    ASSERT_NE(dump_c, nullptr);
    EXPECT_NE(dump_a, dump_b);
    EXPECT_NE(dump_b, dump_c);
    EXPECT_EQ(store.entries[1].dump, dump_b);

    // Only a is handled, so e goes to index 1 and gets b's buffer, while c's entry above is
    // dropped.
    EXPECT_EQ(record(&e, {&a}), dump_b);
    EXPECT_EQ(objects(), (objects_t{&a, &e}));
    EXPECT_TRUE(watched_heap::was_freed(dump_c));
    EXPECT_FALSE(watched_heap::was_freed(dump_b));

    EXPECT_EQ(record(&d), dump_a);
    EXPECT_EQ(objects(), (objects_t{&d}));
    EXPECT_TRUE(watched_heap::was_freed(dump_b));
    EXPECT_FALSE(watched_heap::was_freed(dump_a));
}

// The slot lies one above the handled entry, and one higher again for every exception in flight.
// With nothing handled and two in flight, d goes to index 2; with a handled at index 0 and one in
// flight, b goes to index 2 as well.
TEST_F(trace_store_test, an_exception_in_flight_keeps_its_entry_below_throws_during_its_unwinding)
{
    std::uint64_t* const dump_a = record(&a);
    // b is thrown and caught by a destructor while a is unwound.
    std::uint64_t* const dump_b = record(&b, {}, 1);
    EXPECT_EQ(objects(), (objects_t{&a, &b}));
    EXPECT_NE(dump_b, dump_a);
    // Another destructor's c, after b ended: b's slot and buffer.
    EXPECT_EQ(record(&c, {}, 1), dump_b);
    EXPECT_EQ(objects(), (objects_t{&a, &c}));
    // d is thrown while c is unwound as well.
    record(&d, {}, 2);
    EXPECT_EQ(objects(), (objects_t{&a, &c, &d}));
    // a caught, the others done: e, thrown in a's handler, nests above a.
    EXPECT_EQ(record(&e, {&a}), dump_b);
    EXPECT_EQ(objects(), (objects_t{&a, &e}));
    EXPECT_FALSE(watched_heap::was_freed(dump_a));
    // e in flight above the handled a: b, from a destructor run by e's
    // unwinding, goes on top.
    record(&b, {&a}, 1);
    EXPECT_EQ(objects(), (objects_t{&a, &e, &b}));
    // All handled: a new throw starts at the bottom again.
    EXPECT_EQ(record(&c), dump_a);
    EXPECT_EQ(objects(), (objects_t{&c}));
}

TEST_F(trace_store_test, a_forgotten_object_is_named_by_no_entry)
{
    record(&a);
    record(&b, {&a});
    // Now a stands at index 0 and at index 2, so forgetting it has to clear both entries.
    record(&a, {&b});
    EXPECT_TRUE(impl::holds_object(store, &a));
    impl::forget_object(store, &a);
    EXPECT_FALSE(impl::holds_object(store, &a));
    EXPECT_EQ(objects(), (objects_t{nullptr, &b, nullptr}));
    // The result 3 equals the count and means that no entry matched.
    EXPECT_EQ(impl::current_entry_index(store, handled({&a})), 3u);
    EXPECT_EQ(impl::current_entry_index(store, handled({&b})), 1u);
    EXPECT_NE(store.entries[0].dump, nullptr);
}

TEST_F(trace_store_test, rethrows_and_throws_of_the_handled_object_are_told_apart)
{
    struct case_t {
        const void* thrown;
        std::initializer_list<const void*> handling;
        bool rethrow;
    };
    // A null object is a rethrow whatever is handled. A thrown object is looked for among all the
    // handled ones, not just the first, as {&b, &a} shows.
    const case_t cases[] = {
        {nullptr, {}, true},  {nullptr, {&a}, true}, {&a, {&a}, true},
        {&a, {&b, &a}, true}, {&a, {}, false},       {&a, {&b}, false},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(impl::is_rethrow_or_current(c.thrown, handled(c.handling)), c.rethrow)
            << c.thrown << " " << c.handling.size();
}

TEST_F(trace_store_test, the_query_matches_the_highest_entry_by_address)
{
    record(&a);
    record(&b, {&a});
    record(&a, {&b});
    EXPECT_EQ(impl::current_entry_index(store, handled({})), 3u);
    EXPECT_EQ(impl::current_entry_index(store, handled({&c})), 3u);
    EXPECT_EQ(impl::current_entry_index(store, handled({&b})), 1u);
    // Both index 0 and index 2 name a. The higher entry belongs to the later throw, and a search
    // from the bottom would answer with the older dump.
    EXPECT_EQ(impl::current_entry_index(store, handled({&a})), 2u);
    // One handled object per run-time: whichever was recorded higher is the
    // one handled innermost.
    EXPECT_EQ(impl::current_entry_index(store, handled({&b, &c})), 1u);
    EXPECT_EQ(impl::current_entry_index(store, handled({&c, &b})), 1u);
    EXPECT_EQ(impl::current_entry_index(store, handled({&b, &a})), 2u);
}

TEST_F(trace_store_test, a_first_throw_that_cannot_get_its_array_is_not_recorded)
{
    watched_heap::fail_resizes(true);
    // Without an array there is no place for an entry, so the null result goes with a store that
    // stays empty.
    EXPECT_EQ(record(&a), nullptr);
    EXPECT_EQ(store.count, 0u);
    EXPECT_EQ(store.entries, nullptr);
}

TEST_F(trace_store_test, a_throw_that_cannot_grow_the_array_leaves_the_store_as_it_was)
{
    std::uint64_t* const dump_a = record(&a);
    std::uint64_t* const dump_b = record(&b, {&a});
    const impl::thrown_entry* const entries = store.entries;

    watched_heap::fail_resizes(true);
    // Index 2 needs a larger array. The entries of a and b must survive the failure, because those
    // exceptions can still be handled and asked about.
    EXPECT_EQ(record(&c, {&b}), nullptr);
    EXPECT_EQ(objects(), (objects_t{&a, &b}));
    EXPECT_EQ(store.entries, entries);
    EXPECT_EQ(store.entries[0].dump, dump_a);
    EXPECT_EQ(store.entries[1].dump, dump_b);
    EXPECT_FALSE(watched_heap::was_freed(dump_a));
    EXPECT_FALSE(watched_heap::was_freed(dump_b));
}

TEST_F(trace_store_test, a_throw_that_cannot_shrink_the_array_gives_up_its_slot_and_those_above)
{
    std::uint64_t* const dump_a = record(&a);
    std::uint64_t* const dump_b = record(&b, {&a});
    std::uint64_t* const dump_c = record(&c, {&b});

    watched_heap::fail_resizes(true);
    // Here e is due index 1, with the array cut from three slots to two. When that fails, the
    // count drops to 1 and the buffers of b and c are freed.
    EXPECT_EQ(record(&e, {&a}), nullptr);
    EXPECT_EQ(objects(), (objects_t{&a}));
    EXPECT_EQ(store.entries[0].dump, dump_a);
    EXPECT_EQ(store.entries[1].dump, nullptr);
    // This slot is past the count but still in the array, which kept its size. The null stops the
    // freed buffer from being used or freed again.
    EXPECT_EQ(store.entries[2].dump, nullptr);
    EXPECT_TRUE(watched_heap::was_freed(dump_b));
    EXPECT_TRUE(watched_heap::was_freed(dump_c));
    EXPECT_FALSE(watched_heap::was_freed(dump_a));

    // The next resize starts from the array kept, whose slot lost its dump.
    watched_heap::fail_resizes(false);
    std::uint64_t* const dump_e = record(&e, {&a});
    EXPECT_NE(dump_e, nullptr);
    EXPECT_EQ(objects(), (objects_t{&a, &e}));
    EXPECT_EQ(store.entries[1].dump, dump_e);
}

TEST_F(trace_store_test, a_throw_without_a_dump_keeps_its_entry_and_nesting)
{
    record(&a);
    watched_heap::fail_dumps(true);
    // The null stands for the missing buffer alone: unlike after a failed resize, b is entered, so
    // c finds it and nests above it.
    EXPECT_EQ(record(&b, {&a}), nullptr);
    EXPECT_EQ(objects(), (objects_t{&a, &b}));
    EXPECT_EQ(store.entries[1].dump, nullptr);

    watched_heap::fail_dumps(false);
    EXPECT_NE(record(&c, {&b}), nullptr);
    EXPECT_EQ(objects(), (objects_t{&a, &b, &c}));

    // The slot without a dump gets one when it is taken again.
    EXPECT_NE(record(&e, {&a}), nullptr);
    EXPECT_NE(store.entries[1].dump, nullptr);
}

TEST_F(trace_store_test, release_frees_every_dump_and_the_array)
{
    std::uint64_t* const dump_a = record(&a);
    std::uint64_t* const dump_b = record(&b, {&a});
    const impl::thrown_entry* const entries = store.entries;

    // TearDown releases the same store once more, so release has to accept one that is already
    // empty.
    impl::release_trace_store(store);
    EXPECT_TRUE(watched_heap::was_freed(dump_a));
    EXPECT_TRUE(watched_heap::was_freed(dump_b));
    EXPECT_TRUE(watched_heap::was_freed(entries));
    EXPECT_FALSE(store.capture_stacktraces_at_throw);
    EXPECT_EQ(store.count, 0u);
    EXPECT_EQ(store.entries, nullptr);
}

} // namespace
