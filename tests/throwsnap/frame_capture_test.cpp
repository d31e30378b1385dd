/*
 * Checks two stack walks: one fills a dump sized in bytes and ends it with a zero slot, the other
 * takes a frame limit and writes addresses alone. Small helpers capture their own register context
 * and start the walk from it, so the first addresses are known to lie in those helpers. The
 * buffers begin filled with a marker value, which shows how far a walk wrote, to be compared with
 * the count it returned.
 */
#include "frame_capture.hpp"

#include "stack_frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace impl = quarn::stacktrace::impl;

namespace {

// Differs from the terminator's 0, so a slot that was never written can be told from one that
// ended a dump.
constexpr std::uint64_t untouched = 0xA5A5A5A5A5A5A5A5;

// Room for a full 4096-byte dump and a few slots past it that must stay as
// they were.
struct dump_buffer {
    // 512 slots make up the 4096 bytes; the other eight keep index 512 readable in the checks.
    std::array<std::uint64_t, 520> slots;
    dump_buffer() { slots.fill(untouched); }
};

// Each walk starts at the frame of the helper that asks for it.
[[gnu::noipa]] std::uint64_t fill_from_here(dump_buffer& buffer, std::uint64_t size,
                                            std::uint64_t skip)
{
    CONTEXT frame;
    // Records the registers inside this function, which is why slot 0 of an unskipped walk returns
    // into it. noipa keeps the helper from being inlined, so that it has a frame of its own.
    RtlCaptureContext(&frame);
    const std::uint64_t written = impl::fill_frame_dump(frame, buffer.slots.data(), size, skip);
    asm volatile("" ::: "memory");
    return written;
}

[[gnu::noipa]] std::uint64_t fill_one_level_up(dump_buffer& buffer, std::uint64_t skip)
{
    const std::uint64_t written = fill_from_here(buffer, 4096, skip);
    // Work after the call keeps it from becoming a tail jump, which would take this frame off the
    // stack and leave slot 1 leading elsewhere.
    asm volatile("" ::: "memory");
    return written;
}

[[gnu::noipa]] std::uint64_t capture_from_here(dump_buffer& buffer, std::uint64_t max_frames,
                                               std::uint64_t skip)
{
    CONTEXT frame;
    RtlCaptureContext(&frame);
    const std::uint64_t written =
        impl::capture_stack_frames(frame, buffer.slots.data(), max_frames, skip);
    asm volatile("" ::: "memory");
    return written;
}

[[gnu::noipa]] std::uint64_t capture_one_level_up(dump_buffer& buffer, std::uint64_t max_frames,
                                                  std::uint64_t skip)
{
    const std::uint64_t written = capture_from_here(buffer, max_frames, skip);
    asm volatile("" ::: "memory");
    return written;
}

// Fills from under more frames than any dump holds.
std::uint64_t fill_deep(dump_buffer& buffer, std::uint64_t size)
{
    std::uint64_t written = 0;
    auto fill = [&] { written = fill_from_here(buffer, size, 0); };
    stack_frames::at_depth(600, fill);
    return written;
}

TEST(fill_frame_dump, sizes_below_one_slot_write_nothing)
{
    for (std::uint64_t size = 0; size < 8; ++size) {
        dump_buffer buffer;
        EXPECT_EQ(fill_from_here(buffer, size, 0), 0u) << size;
        EXPECT_EQ(buffer.slots[0], untouched) << size;
    }
}

TEST(fill_frame_dump, sizes_of_one_slot_hold_only_the_terminator)
{
    // 8 to 15 bytes hold one whole slot, and the terminator has first claim on it.
    for (std::uint64_t size = 8; size < 16; ++size) {
        dump_buffer buffer;
        EXPECT_EQ(fill_from_here(buffer, size, 0), 1u) << size;
        EXPECT_EQ(buffer.slots[0], 0u) << size;
        EXPECT_EQ(buffer.slots[1], untouched) << size;
    }
}

TEST(fill_frame_dump, a_deep_stack_is_cut_to_whole_slots_of_the_buffer)
{
    struct case_t {
        std::uint64_t size;
        std::uint64_t slots;
    };
    // Sizes round down to eight-byte slots: 23 gives 2, one address and the terminator, while 4100
    // gives 512.
    const case_t cases[] = {{16, 2}, {23, 2}, {24, 3}, {4095, 511}, {4096, 512}, {4100, 512}};
    for (const case_t& c : cases) {
        dump_buffer buffer;
        EXPECT_EQ(fill_deep(buffer, c.size), c.slots) << c.size;
        EXPECT_EQ(std::count(buffer.slots.begin(), buffer.slots.begin() + c.slots - 1, 0u), 0)
            << c.size;
        EXPECT_EQ(buffer.slots[c.slots - 1], 0u) << c.size;
        EXPECT_EQ(buffer.slots[c.slots], untouched) << c.size;
    }
}

TEST(fill_frame_dump, starts_at_the_given_frame_and_skip_counts_out_from_it)
{
    dump_buffer buffer;
    ASSERT_GT(fill_one_level_up(buffer, 0), 2u);
    EXPECT_TRUE(stack_frames::returns_into(buffer.slots[0],
                                           reinterpret_cast<const void*>(&fill_from_here)));
    EXPECT_TRUE(stack_frames::returns_into(buffer.slots[1],
                                           reinterpret_cast<const void*>(&fill_one_level_up)));

    // Slot 1 is the return address of the single call in fill_one_level_up, so it is the same
    // number whichever line of the test makes the walk.
    const std::uint64_t first_caller = buffer.slots[1];
    dump_buffer skipped;
    ASSERT_GT(fill_one_level_up(skipped, 1), 1u);
    EXPECT_EQ(skipped.slots[0], first_caller);
}

TEST(fill_frame_dump, a_skip_past_the_stack_gives_an_empty_dump)
{
    dump_buffer buffer;
    EXPECT_EQ(fill_from_here(buffer, 4096, 100000), 1u);
    EXPECT_EQ(buffer.slots[0], 0u);
    EXPECT_EQ(buffer.slots[1], untouched);
}

TEST(fill_frame_dump, a_shorter_trace_leaves_the_older_addresses_past_its_terminator)
{
    dump_buffer buffer;
    ASSERT_EQ(fill_deep(buffer, 4096), 512u);
    const dump_buffer deep = buffer;

    const std::uint64_t written = fill_from_here(buffer, 4096, 0);
    ASSERT_LT(written, 100u);
    EXPECT_EQ(buffer.slots[written - 1], 0u);
    EXPECT_TRUE(std::equal(buffer.slots.begin() + written, buffer.slots.end(),
                           deep.slots.begin() + written));
}

TEST(capture_stack_frames, frame_zero_is_the_given_frame_and_the_count_is_what_it_wrote)
{
    dump_buffer buffer;
    const std::uint64_t written = capture_one_level_up(buffer, 8, 0);
    ASSERT_EQ(written, 8u);
    EXPECT_TRUE(stack_frames::returns_into(buffer.slots[0],
                                           reinterpret_cast<const void*>(&capture_from_here)));
    EXPECT_TRUE(stack_frames::returns_into(buffer.slots[1],
                                           reinterpret_cast<const void*>(&capture_one_level_up)));
    // No terminator follows here, and the return value counts addresses only.
    EXPECT_EQ(buffer.slots[written], untouched);

    dump_buffer limited;
    // The limit applies after the skip: with one frame skipped and a limit of one, the second
    // frame is still written.
    EXPECT_EQ(capture_one_level_up(limited, 1, 1), 1u);
    EXPECT_EQ(limited.slots[0], buffer.slots[1]);
    EXPECT_EQ(limited.slots[1], untouched);
}

// Out from the frame it starts at, the walk finds what the system's own
// walk finds, up to the start of the thread, where it stops; Wine's goes on
// with a 0 and odd values.
TEST(capture_stack_frames, walks_as_the_system_does)
{
    dump_buffer system;
    const WORD captured =
        RtlCaptureStackBackTrace(0, 500, reinterpret_cast<void**>(system.slots.data()), nullptr);
    const auto system_end = std::find(system.slots.begin(), system.slots.begin() + captured, 0u);
    dump_buffer walked;
    const std::uint64_t written = capture_from_here(walked, 500, 0);
    ASSERT_GT(system_end - system.slots.begin(), 2);
    // Here one frame more: capture_from_here's own, called from this one.
    ASSERT_EQ(written, static_cast<std::uint64_t>(system_end - system.slots.begin()) + 1);
    // The innermost entries are left out because the two walks are called from different places in
    // this test. Past them they line up: ten system addresses would mean eleven walked, with
    // system slot 1 equal to walked slot 2 and nine pairs compared.
    EXPECT_TRUE(std::equal(system.slots.begin() + 1, system_end, walked.slots.begin() + 2));
}

} // namespace
