// C++20's three-way comparison of quarn::tracesym's stacktrace types, on
// traces of this program's own frames with inline chains in them: the
// ordering C++23 gives std::stacktrace_entry and std::basic_stacktrace, in
// agreement with the C++17 operators kept beside it.
#include <quarn/tracesym.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <set>
#include <vector>

namespace tracesym = quarn::tracesym;

static_assert(std::three_way_comparable<tracesym::stacktrace_entry, std::strong_ordering>);
static_assert(std::three_way_comparable<tracesym::stacktrace, std::strong_ordering>);

namespace {

[[gnu::noinline]] tracesym::stacktrace capture_here()
{
    return tracesym::stacktrace::current();
}

[[gnu::always_inline]] inline tracesym::stacktrace inlined_capture()
{
    return tracesym::stacktrace::current();
}

[[gnu::noinline]] tracesym::stacktrace holds_inlined_capture()
{
    return inlined_capture();
}

[[gnu::noinline]] tracesym::stacktrace one_call_deeper()
{
    tracesym::stacktrace trace = capture_here();
    asm volatile("");
    return trace;
}

std::strong_ordering by_old_operators(const tracesym::stacktrace_entry& a,
                                      const tracesym::stacktrace_entry& b)
{
    if (a == b)
        return std::strong_ordering::equal;
    return a < b ? std::strong_ordering::less : std::strong_ordering::greater;
}

} // namespace

TEST(StacktraceOrder, EntriesOrderAsTheirOperatorsDo)
{
    const tracesym::stacktrace trace = holds_inlined_capture();
    ASSERT_GE(trace.size(), 3u);
    ASSERT_EQ(trace[0].native_handle(), trace[1].native_handle());
    // The chain of one address, innermost first.
    EXPECT_EQ(trace[0] <=> trace[1], std::strong_ordering::less);
    EXPECT_EQ(trace[1] <=> trace[0], std::strong_ordering::greater);
    const tracesym::stacktrace_entry copy = trace[1];
    EXPECT_EQ(copy <=> trace[1], std::strong_ordering::equal);
    EXPECT_EQ(tracesym::stacktrace_entry() <=> trace[0], std::strong_ordering::less);
    for (const tracesym::stacktrace_entry& a : trace)
        for (const tracesym::stacktrace_entry& b : trace) {
            EXPECT_EQ(a <=> b, by_old_operators(a, b));
            EXPECT_EQ((a <=> b) == 0, a == b);
        }

    std::vector<tracesym::stacktrace_entry> sorted(trace.begin(), trace.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return (a <=> b) < 0; });
    for (std::size_t i = 1; i < sorted.size(); ++i)
        EXPECT_LE(sorted[i - 1].native_handle(), sorted[i].native_handle());
}

TEST(StacktraceOrder, TracesOrderByLengthThenByEntries)
{
    const tracesym::stacktrace shallow = capture_here();
    const tracesym::stacktrace deep = one_call_deeper();
    ASSERT_LT(shallow.size(), deep.size());
    // The longer trace comes later whatever its entries.
    EXPECT_EQ(shallow <=> deep, std::strong_ordering::less);
    EXPECT_EQ(deep <=> shallow, std::strong_ordering::greater);
    EXPECT_TRUE(shallow < deep);

    const tracesym::stacktrace same = shallow;
    EXPECT_EQ(shallow <=> same, std::strong_ordering::equal);
    EXPECT_EQ(tracesym::stacktrace() <=> tracesym::stacktrace(), std::strong_ordering::equal);
    EXPECT_EQ(tracesym::stacktrace() <=> shallow, std::strong_ordering::less);

    // Two calls from two places of this function: traces of one length that
    // first differ at this function's entry order as that entry does.
    const tracesym::stacktrace first = capture_here();
    const tracesym::stacktrace second = capture_here();
    ASSERT_EQ(first.size(), second.size());
    const auto differ = std::mismatch(first.begin(), first.end(), second.begin());
    ASSERT_NE(differ.first, first.end());
    EXPECT_EQ(first <=> second, *differ.first <=> *differ.second);
    EXPECT_EQ(first <=> second, by_old_operators(*differ.first, *differ.second));

    const std::set<tracesym::stacktrace> distinct{first, second, same, shallow};
    EXPECT_EQ(distinct.size(), 3u);
}
