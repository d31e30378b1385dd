// The printed report of an exception with exceptions nested in it
// (std::throw_with_nested), on chains this program throws: each level's
// heading, and its trace from its own throw.
#include <quarn/tracesym.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tracesym = quarn::tracesym;

namespace {

// A thrower stores the line of its own throw here just before throwing, so the values are zero
// until then and an expected place can be built only after the chain has run. Several functions
// share middle_line and outer_line, and the last one to run wins.
int inner_line = 0;
int int_line = 0;
int middle_line = 0;
int outer_line = 0;
int rethrow_line = 0;
int deep_line = 0;

// Under noipa GCC neither inlines nor clones the function, so its frame stays in the trace under
// the plain name that the tests compare.
[[gnu::noipa]] void throw_inner()
{
    // The throw has to stay on the line directly below this one: anything put between the two
    // shifts the recorded line away from the one in the trace.
    inner_line = __LINE__ + 1;
    throw std::runtime_error("sensor lost");
}

[[gnu::noinline]] void throw_int()
{
    int_line = __LINE__ + 1;
    throw 42;
}

[[gnu::noinline]] void throw_middle(void (*inner)())
{
    try {
        inner();
    } catch (...) {
        // std::throw_with_nested has to run inside the handler, since the nested_exception part of
        // the object it throws takes whatever std::current_exception gives at that moment.
        middle_line = __LINE__ + 1;
        std::throw_with_nested(std::logic_error("reading failed"));
    }
}

[[gnu::noinline]] void throw_outer(void (*inner)())
{
    try {
        throw_middle(inner);
    } catch (...) {
        outer_line = __LINE__ + 1;
        std::throw_with_nested(std::invalid_argument("run failed"));
    }
}

[[gnu::noinline]] void rethrow_stored(const std::exception_ptr& stored)
{
    rethrow_line = __LINE__ + 1;
    std::rethrow_exception(stored);
}

// Runs the thrower on a thread of its own and hands back what it threw, or a null pointer if it
// threw nothing. The join comes before the return, so the reference to the local stays valid and
// the stored pointer is visible here.
std::exception_ptr thrown_on_a_thread(void (*thrower)())
{
    std::exception_ptr stored;
    std::thread([&stored, thrower] {
        // An exception that left the thread's function would call std::terminate, so it is caught
        // on that thread; the exception_ptr then keeps the object alive after the thread has
        // ended.
        try {
            thrower();
        } catch (...) {
            stored = std::current_exception();
        }
    }).join();
    return stored;
}

// The inner exception thrown on another thread, rethrown here, and nested.
[[gnu::noinline]] void nest_from_a_thread()
{
    // The inner exception ends up with two traces, one of its throw on the other thread and one of
    // the rethrow below, while the nesting exception has only that of its throw here.
    const std::exception_ptr stored = thrown_on_a_thread(&throw_inner);
    try {
        rethrow_stored(stored);
    } catch (...) {
        middle_line = __LINE__ + 1;
        std::throw_with_nested(std::logic_error("reading failed"));
    }
}

// The whole chain made on another thread and rethrown here.
[[gnu::noinline]] void chain_from_a_thread()
{
    rethrow_stored(thrown_on_a_thread([] { throw_middle(&throw_inner); }));
}

// Gives a chain in which only the inner exception lacks a trace: recording is off for its throw
// and is switched on again first thing in the handler, before the nesting exception is thrown.
[[gnu::noinline]] void nest_unrecorded()
{
    bool* const recording = quarn_stacktrace_impl_ref_capture_stacktraces_at_throw();
    try {
        *recording = false;
        throw_inner();
    } catch (...) {
        *recording = true;
        middle_line = __LINE__ + 1;
        std::throw_with_nested(std::logic_error("reading failed"));
    }
}

// The default constructor of std::nested_exception stores std::current_exception, which is null
// outside a handler, so this object has the nesting base but nothing nested and must print as a
// single level.
struct nested_error : std::runtime_error, std::nested_exception {
    nested_error() : std::runtime_error("outside any handler") {}
};

[[gnu::noinline]] void throw_nesting_nothing()
{
    outer_line = __LINE__ + 1;
    throw nested_error();
}

// A std::nested_exception itself, which is no std::exception.
[[gnu::noinline]] void throw_bare_nested()
{
    try {
        throw_inner();
    } catch (...) {
        // Constructed inside the handler, the object holds the runtime_error; having no what(), it
        // is expected to print as its type name alone.
        outer_line = __LINE__ + 1;
        throw std::nested_exception();
    }
}

// Wraps the innermost runtime_error once per level while the recursion unwinds, so the outermost
// message carries the highest number: throw_deep(2) gives "level 2", then "level 1", then "sensor
// lost", three exceptions in all.
[[gnu::noinline]] void throw_deep(int levels)
{
    if (levels == 0)
        return throw_inner();
    try {
        throw_deep(levels - 1);
    } catch (...) {
        deep_line = __LINE__ + 1;
        std::throw_with_nested(std::runtime_error("level " + std::to_string(levels)));
    }
}

struct ring_error : std::runtime_error, std::nested_exception {
    ring_error() : std::runtime_error("ring") {}
};

// An exception made to hold itself as its nested one: a chain without end.
[[gnu::noinline]] void throw_ring()
{
    try {
        throw ring_error();
    } catch (ring_error& error) {
        // The temporary captures the exception being handled, which is this very object, and only
        // the nested_exception base is assigned. The catch by reference and the plain throw below
        // both matter: each keeps to the one object, where a copy would hold the original instead
        // of itself.
        static_cast<std::nested_exception&>(error) = std::nested_exception();
        throw;
    }
}

// Cuts at the last separator of either kind, so C:\src/a.cpp:7 becomes a.cpp:7, and a path without
// one comes back whole.
std::string base_name(const std::string& path)
{
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One level of a printed report: its heading, its note, and the first frame
// of its trace and of its "rethrown at" part as `function file:line`, past
// the frames of std::throw_with_nested (libstdc++'s header code, compiled
// into the program, where the nesting exception is thrown).
struct printed_level {
    // The whole line as printed, including the "nested: " in front of a nested level.
    std::string heading;
    // The whole "no trace" line, or empty when the level has a trace.
    std::string note;
    std::string first_frame;
    std::string rethrow_frame;
};

// "#0 function at path:line" as `function file:line`.
std::string frame_place(const std::string& line)
{
    // For "#0 throw_inner at C:\t\a.cpp:90" the first space is at 2 and " at " at 14, so the 11
    // characters from 3 are the function and the path starts at 18, giving "throw_inner a.cpp:90".
    // A line of another shape is returned unchanged, so that it shows up in the failed comparison.
    const std::size_t space = line.find(' ');
    const std::size_t at = line.find(" at ");
    if (space == std::string::npos || at == std::string::npos)
        return line;
    return line.substr(space + 1, at - space - 1) + " " + base_name(line.substr(at + 4));
}

// Reads a report line by line, with in_rethrow choosing the field that the next frame fills and
// first telling whether that field is still open. A line of no known kind opens a new level, so
// the closing line about left-out exceptions counts as a level too. The last line read also goes
// to last_line, which keeps its value if the text is empty.
std::vector<printed_level> levels_of(const std::string& text, std::string& last_line)
{
    std::vector<printed_level> levels;
    std::istringstream lines(text);
    bool in_rethrow = false;
    bool first = true;
    for (std::string line; std::getline(lines, line);) {
        last_line = line;
        // rfind with position 0 can match only at the start of the line, so it serves as a prefix
        // test.
        if (line.rfind("#", 0) == 0) {
            // A frame from nested_exception.h leaves first set, so the search goes on to the next
            // frame; the check for an empty list guards back().
            if (!levels.empty() && first &&
                line.find("/nested_exception.h:") == std::string::npos) {
                (in_rethrow ? levels.back().rethrow_frame : levels.back().first_frame) =
                    frame_place(line);
                first = false;
            }
        } else if (line.rfind("   (the frames above repeat ", 0) == 0) {
            // Without this branch the line would be taken for the heading of a new level.
            continue;
        } else if (line == "rethrown at") {
            // Opens the search again, so the next accepted frame goes to rethrow_frame and
            // first_frame keeps its value.
            in_rethrow = true;
            first = true;
        } else if (line.rfind("no trace", 0) == 0 && !levels.empty()) {
            levels.back().note = line;
        } else {
            levels.push_back({line, "", "", ""});
            in_rethrow = false;
            first = true;
        }
    }
    return levels;
}

// Builds the same form that frame_place makes of a printed frame, so that the two can be compared
// as strings.
std::string place(const char* function, int line)
{
    return std::string(function) + " nested_report_test.cpp:" + std::to_string(line);
}

// Prints through the FILE* overload and reads the text back. It must be called inside a handler,
// since it prints the exception being handled. If no temporary file can be made, the text returned
// matches no report and the comparison fails.
std::string printed_to_a_file()
{
    std::FILE* const file = std::tmpfile();
    if (file == nullptr)
        return "no temporary file";
    tracesym::print_current_exception(file);
    // A stream open for both needs a flush or a repositioning between writing and reading. The
    // file is binary, so the newlines come back as they were written.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

const std::string no_trace = "no trace was recorded for this exception";
// libstdc++ throws a type of its own, derived from the given exception and from
// std::nested_exception, which is why the heading names _Nested_exception and still ends in the
// given message.
const std::string middle = "std::_Nested_exception<std::logic_error>: reading failed";
const std::string inner = "nested: std::runtime_error: sensor lost";

} // namespace

TEST(NestedReport, EachLevelHasItsHeadingAndItsOwnThrowsTrace)
{
    const struct {
        const char* name;
        void (*run)();
        // Each level's heading, note, first frame and first rethrow frame;
        // the lines are known once the chain has been thrown.
        std::vector<printed_level> (*expected)();
    } cases[] = {
        {"two levels", [] { throw_middle(&throw_inner); },
         [] {
             return std::vector<printed_level>{{middle, "", place("throw_middle", middle_line), ""},
                                               {inner, "", place("throw_inner", inner_line), ""}};
         }},
        {"three levels", [] { throw_outer(&throw_inner); },
         [] {
             return std::vector<printed_level>{
                 {"std::_Nested_exception<std::invalid_argument>: run failed", "",
                  place("throw_outer", outer_line), ""},
                 {"nested: " + middle, "", place("throw_middle", middle_line), ""},
                 {inner, "", place("throw_inner", inner_line), ""}};
         }},
        {"an int inside", [] { throw_middle(&throw_int); },
         [] {
             // An int has no message, so its heading ends after the type.
             return std::vector<printed_level>{
                 {middle, "", place("throw_middle", middle_line), ""},
                 {"nested: int", "", place("throw_int", int_line), ""}};
         }},
        {"inner thrown on another thread", &nest_from_a_thread,
         [] {
             // Only the inner exception went through std::rethrow_exception, so the rethrow frame
             // belongs to the second level.
             return std::vector<printed_level>{
                 {middle, "", place("nest_from_a_thread", middle_line), ""},
                 {inner, "", place("throw_inner", inner_line),
                  place("rethrow_stored", rethrow_line)}};
         }},
        {"chain thrown on another thread", &chain_from_a_thread,
         [] {
             // Here the nesting exception is the one rethrown, so the rethrow frame moves to the
             // first level and the inner one has none.
             return std::vector<printed_level>{{middle, "", place("throw_middle", middle_line),
                                                place("rethrow_stored", rethrow_line)},
                                               {inner, "", place("throw_inner", inner_line), ""}};
         }},
        {"inner thrown while recording was off", &nest_unrecorded,
         [] {
             return std::vector<printed_level>{
                 {middle, "", place("nest_unrecorded", middle_line), ""},
                 {inner, no_trace, "", ""}};
         }},
        {"a nested_exception holding nothing", &throw_nesting_nothing,
         [] {
             return std::vector<printed_level>{
                 {"(anonymous namespace)::nested_error: outside any handler", "",
                  place("throw_nesting_nothing", outer_line), ""}};
         }},
        {"a bare nested_exception", &throw_bare_nested,
         [] {
             return std::vector<printed_level>{
                 {"std::nested_exception", "", place("throw_bare_nested", outer_line), ""},
                 {inner, "", place("throw_inner", inner_line), ""}};
         }},
    };
    for (const auto& c : cases) {
        // The same chain twice: printing leaves the records as they were.
        for (int round = 0; round < 2; ++round) {
            try {
                c.run();
            } catch (...) {
                std::ostringstream printed;
                tracesym::print_current_exception(printed);
                const std::string text = printed.str();
                std::string last;
                const std::vector<printed_level> levels = levels_of(text, last);
                // Called after run, once the throwers have stored their lines; called earlier it
                // would give zeros or the lines of a previous case.
                const std::vector<printed_level> expected = c.expected();
                // The loop indexes both vectors by the same number, so a difference in size has to
                // end the test here.
                ASSERT_EQ(levels.size(), expected.size()) << c.name << "\n" << text;
                for (std::size_t i = 0; i < levels.size(); ++i) {
                    EXPECT_EQ(levels[i].heading, expected[i].heading) << c.name << "\n" << text;
                    EXPECT_EQ(levels[i].note, expected[i].note) << c.name << "\n" << text;
                    EXPECT_EQ(levels[i].first_frame, expected[i].first_frame)
                        << c.name << " level " << i << "\n"
                        << text;
                    EXPECT_EQ(levels[i].rethrow_frame, expected[i].rethrow_frame)
                        << c.name << " level " << i << "\n"
                        << text;
                }
                EXPECT_EQ(printed_to_a_file(), text) << c.name;
                std::ostringstream again;
                tracesym::print_current_exception(again);
                EXPECT_EQ(again.str(), text) << c.name;
            }
        }
    }
}

TEST(NestedReport, AnExceptionPtrGivesItsExceptionsTraces)
{
    EXPECT_TRUE(tracesym::stacktrace::from_exception_ptr(nullptr).empty());
    EXPECT_TRUE(tracesym::stacktrace::from_exception_ptr_rethrow(nullptr).empty());
    // Made and never thrown: no trace, however many were thrown at its
    // address before.
    for (int i = 0; i < 2; ++i)
        try {
            throw_inner();
        } catch (...) {
        }
    const std::exception_ptr made = std::make_exception_ptr(std::runtime_error("sensor lost"));
    EXPECT_TRUE(tracesym::stacktrace::from_exception_ptr(made).empty());

    const std::exception_ptr stored = thrown_on_a_thread(&throw_inner);
    const tracesym::stacktrace trace = tracesym::stacktrace::from_exception_ptr(stored);
    bool found = false;
    // Other frames may come before the thrower's, so the trace is searched for the first frame of
    // that name, and that frame's line decides the result.
    for (const tracesym::stacktrace_entry& entry : trace)
        if (entry.description() == "throw_inner") {
            found = entry.source_line() == static_cast<unsigned>(inner_line);
            break;
        }
    EXPECT_TRUE(found) << tracesym::to_string(trace);
    // The stored exception has been thrown once and not yet rethrown, so its rethrow trace is
    // still empty.
    EXPECT_TRUE(tracesym::stacktrace::from_exception_ptr_rethrow(stored).empty());
    try {
        rethrow_stored(stored);
    } catch (...) {
        // The rethrow must leave the trace of the original throw as it was.
        EXPECT_EQ(tracesym::stacktrace::from_exception_ptr(stored), trace);
        EXPECT_EQ(tracesym::stacktrace::from_exception_ptr(std::current_exception()),
                  tracesym::stacktrace::from_current_exception());
        EXPECT_EQ(tracesym::stacktrace::from_exception_ptr_rethrow(stored),
                  tracesym::stacktrace::from_current_exception_rethrow());
        // Rules out that the two rethrow traces compared above are equal merely because both are
        // empty.
        EXPECT_FALSE(tracesym::stacktrace::from_exception_ptr_rethrow(stored).empty());
    }

    // The first element starts as 1 so that the check below can tell a zero written by the call
    // from an array left untouched.
    std::uint64_t dump[QUARN_THROWSNAP_FRAME_DUMP_ADDRESSES + 1] = {1};
    EXPECT_EQ(quarn_throwsnap_exception_object_stacktrace(nullptr, dump), 0);
    EXPECT_EQ(dump[0], 0u);
    EXPECT_EQ(quarn_throwsnap_exception_object_rethrow_stacktrace(nullptr, nullptr), 0);
}

TEST(NestedReport, ADeepChainIsCutAfterAHundredLevels)
{
    // A null heading marks the case whose headings differ by level and are computed in the loop.
    // throw_deep(150) makes 151 exceptions: the outermost and 100 nested ones are printed, which
    // leaves 50. The ring has no end, so the count of what is left out has to stop at a limit.
    const struct {
        void (*run)();
        const char* heading;  // of every nested level
        std::string function; // where each level's trace starts
        const char* last_line;
    } cases[] = {
        {[] { throw_deep(150); }, nullptr, "throw_deep", "50 more nested exceptions are left out"},
        {&throw_ring, "nested: (anonymous namespace)::ring_error: ring", "throw_ring",
         "over 1000 more nested exceptions are left out"},
    };
    for (const auto& c : cases) {
        try {
            c.run();
        } catch (...) {
            std::ostringstream printed;
            tracesym::print_current_exception(printed);
            const std::string text = printed.str();
            std::string last;
            const std::vector<printed_level> levels = levels_of(text, last);
            // The outermost exception, 100 nested ones and the closing line, which levels_of takes
            // for a level: 1 + 100 + 1 = 102.
            ASSERT_EQ(levels.size(), 102u) << text.substr(0, 2000);
            EXPECT_EQ(levels.back().heading, c.last_line);
            EXPECT_EQ(last, c.last_line);
            // Starts at 1 because the outermost heading has no "nested: " and stops before the
            // closing line. In the deep chain i = 1 is "level 149" and i = 100 is "level 50".
            for (std::size_t i = 1; i < 101; ++i) {
                if (c.heading != nullptr)
                    EXPECT_EQ(levels[i].heading, c.heading) << i;
                else
                    EXPECT_EQ(levels[i].heading, "nested: std::_Nested_exception<"
                                                 "std::runtime_error>: level " +
                                                     std::to_string(150 - i))
                        << i;
                // Only the function is compared, and the space after it keeps a longer name with
                // the same beginning from matching.
                EXPECT_EQ(levels[i].first_frame.rfind(c.function + " ", 0), 0u)
                    << i << ": " << levels[i].first_frame;
            }
        }
    }
}

TEST(NestedReport, AnExceptionWithoutNestingPrintsAsBefore)
{
    const struct {
        const char* name;
        void (*run)();
        const char* heading;
    } cases[] = {
        {"a throw", &throw_inner, "std::runtime_error: sensor lost"},
        {"a rethrow", [] { rethrow_stored(thrown_on_a_thread(&throw_inner)); },
         "std::runtime_error: sensor lost"},
        {"a nested_exception holding nothing", &throw_nesting_nothing,
         "(anonymous namespace)::nested_error: outside any handler"},
    };
    for (const auto& c : cases) {
        try {
            c.run();
        } catch (...) {
            // The report of one exception: its heading and trace, then the
            // rethrow's, as the C interface formats each.
            const auto format = [](const char* heading, const tracesym::stacktrace& trace) {
                const std::vector<const void*> addresses = trace.return_addresses();
                // The first call, with no buffer, gives the length without the closing zero, so
                // one character is added to hold it; the second call fills the string, and the
                // resize to its result drops that zero again.
                std::string text(
                    quarn_tracesym_format_trace(nullptr, 0, heading, nullptr, addresses.data(),
                                                static_cast<int>(addresses.size()), 0) +
                        1,
                    '\0');
                text.resize(quarn_tracesym_format_trace(text.data(), text.size(), heading, nullptr,
                                                        addresses.data(),
                                                        static_cast<int>(addresses.size()), 0));
                return text;
            };
            const tracesym::stacktrace rethrow =
                tracesym::stacktrace::from_current_exception_rethrow();
            std::string expected =
                format(c.heading, tracesym::stacktrace::from_current_exception());
            // Of these cases only the rethrown one has such a trace; for the others the heading
            // and trace of the throw are the whole report.
            if (!rethrow.empty())
                expected += format("rethrown at", rethrow);
            std::ostringstream printed;
            tracesym::print_current_exception(printed);
            EXPECT_EQ(printed.str(), expected) << c.name;
            EXPECT_EQ(printed_to_a_file(), expected) << c.name;
        }
    }
}
