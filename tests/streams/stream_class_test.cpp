/*
 * Checks how the library's console stream classes and its four standard objects are set up: tie,
 * format flags, state and buffer. The buffer depends on the handles the test program was started
 * with, so expect_buffer asks Windows about the handle first and then expects either a locked
 * console buffer or the very buffer of the matching std stream. One further test replaces a
 * stream's buffer with a failing one to see that destruction flushes once and lets no exception
 * out.
 */
#include <quarn/narrowio.hpp>

#include <gtest/gtest.h>

#include <iostream>
#include <type_traits>

#include <windows.h>

namespace {

namespace nio = quarn::narrowio;
using nio::detail::console_input_buffer_base;
using nio::detail::console_output_buffer_base;
using nio::detail::winconsole_istream;
using nio::detail::winconsole_ostream;

// Tells consoles from pipes and files by whether GetConsoleMode accepts the handle, independently
// of the library's own decision.
bool is_console(DWORD which)
{
    DWORD mode = 0;
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

// ctest gives the program pipes, but a run from a terminal may leave it a
// console on some handle: expect whichever buffer that handle calls for, a
// console buffer behind its lock or the run-time's.
template <typename ConsoleBuffer>
void expect_buffer(const std::ios& stream, DWORD which, const std::streambuf* runtime)
{
    using lock =
        std::conditional_t<std::is_base_of_v<console_output_buffer_base, ConsoleBuffer>,
                           nio::detail::locked_output_buffer, nio::detail::locked_input_buffer>;
    if (is_console(which)) {
        // The stream holds the lock, not the console buffer itself, so the check takes two steps:
        // first the lock type that fits the direction, then the buffer behind it.
        const auto* locked = dynamic_cast<const lock*>(stream.rdbuf());
        // A failed ASSERT returns from this helper before the null pointer is used below; the
        // calling test goes on.
        ASSERT_NE(locked, nullptr);
        EXPECT_NE(dynamic_cast<const ConsoleBuffer*>(&locked->target()), nullptr);
    } else {
        // Compares addresses: the stream must share the run-time's buffer, not own a similar one.
        // Otherwise text written through both streams could come out in the wrong order.
        EXPECT_EQ(stream.rdbuf(), runtime);
    }
}

// Asks a plain stream for its flags instead of spelling them out. A null buffer sets badbit on
// that stream but leaves its flags at their defaults.
std::ios_base::fmtflags default_flags()
{
    return std::ostream(nullptr).flags();
}

TEST(stream_classes, output_stream_without_tie_keeps_the_default_tie_and_flags)
{
    // In these tests true goes with the standard output handle and false with the standard error
    // handle; the second argument is the stream to tie to.
    winconsole_ostream out(true, nullptr);
    EXPECT_EQ(out.tie(), nullptr);
    EXPECT_EQ(out.flags(), default_flags());
    EXPECT_TRUE(out.good());
    expect_buffer<console_output_buffer_base>(out, STD_OUTPUT_HANDLE, std::cout.rdbuf());
}

TEST(stream_classes, output_stream_with_tie_is_tied_and_unit_buffered)
{
    // Declared before out so that it is destroyed after it; the tied stream must outlive the one
    // that points to it.
    winconsole_ostream target(true, nullptr);
    winconsole_ostream out(false, &target);
    EXPECT_EQ(out.tie(), &target);
    // The tie brings unitbuf with it: the flags are the defaults plus that one bit, where the
    // untied stream above has the defaults alone.
    EXPECT_EQ(out.flags(), default_flags() | std::ios_base::unitbuf);
    EXPECT_TRUE(out.good());
    expect_buffer<console_output_buffer_base>(out, STD_ERROR_HANDLE, std::cerr.rdbuf());
}

// Unlike an output stream, a tied input stream gains no unitbuf, so both objects are held to the
// same default flags.
TEST(stream_classes, input_stream_is_tied_as_asked_and_keeps_its_flags)
{
    winconsole_ostream target(true, nullptr);
    winconsole_istream tied(&target);
    winconsole_istream untied(nullptr);
    EXPECT_EQ(tied.tie(), &target);
    EXPECT_EQ(untied.tie(), nullptr);
    for (const winconsole_istream* in : {&tied, &untied}) {
        EXPECT_EQ(in->flags(), default_flags());
        EXPECT_TRUE(in->good());
        expect_buffer<console_input_buffer_base>(*in, STD_INPUT_HANDLE, std::cin.rdbuf());
    }
}

// Counts flushes and fails every one of them.
class failing_buffer : public std::streambuf {
public:
    int syncs = 0;

protected:
    // A result of -1 from sync makes the stream's flush set badbit, which throws once
    // exceptions(badbit) is on.
    int sync() override
    {
        ++syncs;
        return -1;
    }
};

// The inner block ends the stream's life while the buffer still exists. An exception leaving the
// destructor would end the program, as destructors are noexcept by default, so reaching the last
// check already shows that it was swallowed.
TEST(stream_classes, destructor_flushes_and_swallows_what_the_flush_throws)
{
    failing_buffer failing;
    {
        winconsole_ostream out(true, nullptr);
        out.rdbuf(&failing);
        // Set after the new buffer is in place, while the state is good: exceptions() throws at
        // once if a bit it names is already set.
        out.exceptions(std::ios_base::badbit);
    }
    EXPECT_EQ(failing.syncs, 1);
}

// The stream is held as a std::ios pointer so that input and output objects fit one table.
struct expected_relations {
    const char* name;
    const std::ios* stream;
    const std::ostream* tie;
    bool unitbuf;
};

TEST(standard_objects, repeat_the_ties_and_unit_buffering_of_the_standard_streams)
{
    const expected_relations table[] = {
        {"cout", &nio::cout, nullptr, false},
        {"cin", &nio::cin, &nio::cout, false},
        {"cerr", &nio::cerr, &nio::cout, true},
        {"clog", &nio::clog, nullptr, false},
    };
    for (const expected_relations& expected : table) {
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(expected.stream->tie(), expected.tie);
        // Masks out the one bit, so other format flags have no say in the result.
        EXPECT_EQ((expected.stream->flags() & std::ios_base::unitbuf) != 0, expected.unitbuf);
        EXPECT_NE(expected.stream->rdbuf(), nullptr);
    }
}

TEST(standard_objects, borrow_the_runtime_buffers_unless_their_handle_is_a_console)
{
    expect_buffer<console_output_buffer_base>(nio::cout, STD_OUTPUT_HANDLE, std::cout.rdbuf());
    expect_buffer<console_input_buffer_base>(nio::cin, STD_INPUT_HANDLE, std::cin.rdbuf());
    expect_buffer<console_output_buffer_base>(nio::cerr, STD_ERROR_HANDLE, std::cerr.rdbuf());
    // clog is held against the buffer of std::cerr, since both objects write to the standard error
    // handle and borrow the same one.
    expect_buffer<console_output_buffer_base>(nio::clog, STD_ERROR_HANDLE, std::cerr.rdbuf());
    // Without a console both borrow one run-time buffer and compare equal; with a console each has
    // a lock of its own, so they differ.
    EXPECT_EQ(nio::cerr.rdbuf() == nio::clog.rdbuf(), !is_console(STD_ERROR_HANDLE));
}

} // namespace
