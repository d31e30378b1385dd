// quarn::tracesym's stacktrace types on this program's own frames, built
// optimised with DWARF, so that inline chains are there to be found.
#include <quarn/tracesym.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace tracesym = quarn::tracesym;

namespace {

// Lines the traces are expected to name. Each is 0 until its function has run, which sets it to
// __LINE__ + 1; the call or throw must therefore stay on the line directly below the assignment.
int capture_line = 0;
int inner_call_line = 0;
int throw_line = 0;

// Kept out of line so that it has a frame and a return address of its own, which the tests expect
// first in the trace.
[[gnu::noinline]] tracesym::stacktrace capture_here(std::size_t skip)
{
    capture_line = __LINE__ + 1;
    return tracesym::stacktrace::current(skip);
}

// Always inlined, so the return address of current() lies in the code of holds_inlined_capture,
// and it takes the debug information to tell that two functions are at that one address.
[[gnu::always_inline]] inline tracesym::stacktrace inlined_capture(std::size_t skip)
{
    inner_call_line = __LINE__ + 1;
    return tracesym::stacktrace::current(skip);
}

[[gnu::noinline]] tracesym::stacktrace holds_inlined_capture(std::size_t skip)
{
    return inlined_capture(skip);
}

[[gnu::noinline]] void throw_for_test()
{
    throw_line = __LINE__ + 1;
    throw std::runtime_error("from the test");
}

std::string base_name(const std::string& path)
{
    // Looks for either separator, since a path in debug information may mix them: "C:\\src/a.cpp"
    // gives "a.cpp". Without a separator the whole path is the name.
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

TEST(Stacktrace, CurrentStartsAtItsCaller)
{
    // With nothing skipped, the first entry is the function that called current(), not current()
    // itself.
    const tracesym::stacktrace trace = capture_here(0);
    ASSERT_GE(trace.size(), 2u);
    EXPECT_TRUE(trace[0]);
    EXPECT_FALSE(tracesym::stacktrace_entry());
    EXPECT_EQ(trace[0].description(), "capture_here");
    EXPECT_EQ(base_name(trace[0].source_file()), "stacktrace_test.cpp");
    EXPECT_EQ(trace[0].source_line(), static_cast<unsigned>(capture_line));
    EXPECT_FALSE(trace[0].inlined());
    EXPECT_EQ(trace.at(0), *trace.begin());
    EXPECT_THROW(trace.at(trace.size()), std::out_of_range);
}

// Compares counts of return addresses, not of entries, because an inline chain adds entries
// without adding an address. Both calls are made from this function, so the stacks are equally
// deep and one skipped address makes a difference of exactly one.
TEST(Stacktrace, SkipAndMaxDepthCountReturnAddresses)
{
    const tracesym::stacktrace full = capture_here(0);
    const tracesym::stacktrace skipped = capture_here(1);
    ASSERT_FALSE(skipped.empty());
    EXPECT_NE(skipped[0].description(), "capture_here");
    EXPECT_EQ(skipped.return_addresses().size() + 1, full.return_addresses().size());

    const tracesym::stacktrace two = tracesym::stacktrace::current(0, 2);
    EXPECT_EQ(two.return_addresses().size(), 2u);
    EXPECT_TRUE(tracesym::stacktrace::current(0, 0).empty());
    // Skipping more frames than the stack has gives an empty trace, not an error.
    EXPECT_TRUE(tracesym::stacktrace::current(100000).empty());
}

TEST(Stacktrace, AnInlineChainIsEntriesSharingTheirAddress)
{
    const tracesym::stacktrace trace = holds_inlined_capture(0);
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace[0].description(), "inlined_capture");
    EXPECT_EQ(trace[0].source_line(), static_cast<unsigned>(inner_call_line));
    EXPECT_TRUE(trace[0].inlined());
    EXPECT_EQ(trace[1].description(), "holds_inlined_capture");
    EXPECT_FALSE(trace[1].inlined());
    EXPECT_EQ(trace[0].native_handle(), trace[1].native_handle());
    // Entries of one chain share their address but are not equal, so comparing them takes more
    // than the address.
    EXPECT_NE(trace[0], trace[1]);
    EXPECT_NE(trace[2].native_handle(), trace[1].native_handle());
    EXPECT_NE(tracesym::to_string(trace[0]).find(" [inlined]"), std::string::npos);

    // One skipped return address takes its whole chain.
    const tracesym::stacktrace skipped = holds_inlined_capture(1);
    ASSERT_FALSE(skipped.empty());
    // Skipping one address drops two entries, so what was third is now first. Descriptions are
    // compared, not entries, because the two calls stand on different lines of this test and
    // return to different addresses.
    EXPECT_EQ(skipped[0].description(), trace[2].description());
    EXPECT_FALSE(skipped[0].inlined());
}

namespace {

// The column of a call as g++ places it: within the call's name and
// parentheses (exactly where is checked against llvm-symbolizer elsewhere).
::testing::AssertionResult within_call(unsigned column, std::string_view line,
                                       std::string_view call)
{
    // `start` counts from 0 and columns from 1, so the columns accepted run from start + 1 to
    // start + call.size(). "inlined_capture(skip)" starts at 11 in its line and has 21 characters:
    // 12 to 32 pass. Column 0, which an empty entry reports, never does.
    const std::size_t start = line.find(call);
    if (start != std::string_view::npos && column > start && column <= start + call.size())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "column " << column << " is not in " << call << " of \"" << line << "\"";
}

} // namespace

TEST(Stacktrace, ColumnsAreThoseOfTheCalls)
{
    const tracesym::stacktrace trace = holds_inlined_capture(0);
    ASSERT_GE(trace.size(), 3u);
    // The strings copy the return lines of inlined_capture and holds_inlined_capture with their
    // indentation; a change to those lines has to be made here as well.
    EXPECT_TRUE(within_call(trace[0].source_column(),
                            "    return tracesym::stacktrace::current(skip);", "current(skip)"));
    EXPECT_TRUE(within_call(trace[1].source_column(), "    return inlined_capture(skip);",
                            "inlined_capture(skip)"));
    EXPECT_EQ(tracesym::stacktrace_entry().source_column(), 0u);
}

TEST(Stacktrace, WorksOnAnyThread)
{
    tracesym::stacktrace trace;
    // The join comes before `trace` is read, so there is no race, and the names are looked up for
    // a thread that has already ended.
    std::thread([&trace] { trace = capture_here(0); }).join();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0].description(), "capture_here");
}

TEST(Stacktrace, FromCurrentExceptionIsTheThrowsTrace)
{
    // Outside a handler there is no exception to ask about: the trace is empty, and printing says
    // so in a line of its own.
    EXPECT_TRUE(tracesym::stacktrace::from_current_exception().empty());
    std::ostringstream none;
    tracesym::print_current_exception(none);
    EXPECT_EQ(none.str(), "no exception is being handled\n");
    try {
        throw_for_test();
    } catch (const std::exception&) {
        const tracesym::stacktrace trace = tracesym::stacktrace::from_current_exception();
        // The entry is searched for because the frames of the throw machinery come before it, and
        // how many there are is not fixed here.
        bool found = false;
        for (const tracesym::stacktrace_entry& entry : trace) {
            if (entry.description() == "throw_for_test") {
                found = true;
                EXPECT_EQ(entry.source_line(), static_cast<unsigned>(throw_line));
                break;
            }
        }
        EXPECT_TRUE(found) << tracesym::to_string(trace);
        // Every frame is kept: the throw machinery comes first.
        EXPECT_NE(trace[0].description(), "throw_for_test");

        std::ostringstream printed;
        tracesym::print_current_exception(printed);
        // rfind with position 0 tests for a prefix. Printing leaves out the throw machinery that
        // the trace itself keeps, so throw_for_test is #0 here although it was not trace[0].
        EXPECT_EQ(
            printed.str().rfind("std::runtime_error: from the test\n#0 throw_for_test at ", 0), 0u)
            << printed.str();
    }
}

// noipa keeps g++ from inlining, cloning or otherwise tailoring the function to its callers, so it
// shows up in traces under its own name.
[[gnu::noipa]] void rethrow_in_handler()
{
    try {
        throw_for_test();
    } catch (const std::exception&) {
        throw;
    }
}

[[gnu::noipa]] void rethrow_stored(const std::exception_ptr& stored)
{
    std::rethrow_exception(stored);
}

[[gnu::noipa]] void rethrow_from_another_thread()
{
    // The exception_ptr keeps the exception alive after the thread that threw it has ended. The
    // rethrow then happens on the calling thread, inside rethrow_stored, which is why the test
    // expects that name and not this function's.
    std::exception_ptr stored;
    std::thread([&stored] {
        try {
            throw_for_test();
        } catch (const std::exception&) {
            stored = std::current_exception();
        }
    }).join();
    rethrow_stored(stored);
}

TEST(Stacktrace, APrintedRethrowShowsWhereItWasRethrownAfterTheThrow)
{
    const struct {
        void (*run)();
        const char* rethrower; // null for a plain throw
    } cases[] = {
        {&throw_for_test, nullptr},
        {&rethrow_in_handler, "rethrow_in_handler"},
        {&rethrow_from_another_thread, "rethrow_stored"},
    };
    for (const auto& c : cases) {
        try {
            c.run();
        } catch (const std::exception&) {
            std::ostringstream printed;
            tracesym::print_current_exception(printed);
            const std::string text = printed.str();
            EXPECT_EQ(text.rfind("std::runtime_error: from the test\n#0 throw_for_test at ", 0), 0u)
                << text;
            const std::size_t rethrown = text.find("\nrethrown at\n");
            const bool rethrow_traced =
                !tracesym::stacktrace::from_current_exception_rethrow().empty();
            // A plain throw must show neither the heading in the text nor a rethrow trace, so the
            // checks below do not apply to it.
            if (c.rethrower == nullptr) {
                EXPECT_EQ(rethrown, std::string::npos) << text;
                EXPECT_FALSE(rethrow_traced);
                continue;
            }
            ASSERT_NE(rethrown, std::string::npos) << text;
            EXPECT_TRUE(rethrow_traced);
            // Starts one past the line feed that was part of the search, so that the text begins
            // with the heading.
            const std::string rethrow = text.substr(rethrown + 1);
            EXPECT_EQ(rethrow.rfind(std::string("rethrown at\n#0 ") + c.rethrower, 0), 0u) << text;
            // throw_for_test had been left before the exception was thrown again, so it belongs to
            // the first trace and not to this one.
            EXPECT_EQ(rethrow.find("throw_for_test"), std::string::npos) << text;
            // Printing finds what() by throwing the exception once more, which
            // is not taken for a rethrow of the program's.
            std::ostringstream again;
            tracesym::print_current_exception(again);
            EXPECT_EQ(again.str(), text);
        }
    }
}

TEST(Stacktrace, ToStringListsEveryEntryAsPrintingWould)
{
    const tracesym::stacktrace trace = holds_inlined_capture(0);
    const std::vector<const void*> addresses = trace.return_addresses();
    // A null buffer of size 0 asks for the length alone. That length leaves out the closing NUL,
    // so the string is made one longer for the second call and cut back afterwards; otherwise the
    // NUL would count in the comparisons.
    const auto length =
        quarn_tracesym_format_trace(nullptr, 0, nullptr, nullptr, addresses.data(),
                                    static_cast<int>(addresses.size()), QUARN_TRACESYM_ALL_FRAMES);
    std::string all(static_cast<std::size_t>(length) + 1, '\0');
    quarn_tracesym_format_trace(all.data(), all.size(), nullptr, nullptr, addresses.data(),
                                static_cast<int>(addresses.size()), QUARN_TRACESYM_ALL_FRAMES);
    all.resize(static_cast<std::size_t>(length));
    EXPECT_EQ(tracesym::to_string(trace), all);

    std::ostringstream streamed;
    streamed << trace;
    EXPECT_EQ(streamed.str(), all);

    std::ostringstream trimmed;
    // By default print() trims frames, so just the start is compared; with frames::all it must
    // give the same text as to_string and the stream operator.
    tracesym::print(trace, trimmed);
    EXPECT_EQ(trimmed.str().rfind("#0 inlined_capture at ", 0), 0u) << trimmed.str();
    std::ostringstream every;
    tracesym::print(trace, every, tracesym::frames::all);
    EXPECT_EQ(every.str(), all);
}
