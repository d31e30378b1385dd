// A program built with libc++ and libc++abi linked in statically (zig c++),
// as llvm-mingw's programs are built: its throws recorded by quarn_throwsnap
// and found by its handlers once it has registered its own copy of
// libc++abi, then resolved from its PDB through <quarn/tracesym.hpp>.
#include <quarn/throwsnap.h>
#include <quarn/tracesym.hpp>

#include <cstdio>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Declared by hand so that its address can be registered; linked statically, it is this program's
// own copy.
extern "C" void* __cxa_get_globals();

namespace {

int failures = 0;

// Reports a failure and goes on, so one run shows all failed checks; main turns the count into the
// exit code.
void check(bool condition, const char* what, int line)
{
    if (!condition) {
        std::fprintf(stderr, "libcxx_throw_test.cpp:%d: failed: %s\n", line, what);
        ++failures;
    }
}
#define CHECK(condition) check((condition), #condition, __LINE__)

// Set by each call of throw_from_leaf just before it throws, so a handler can compare its trace
// with the line of the latest call.
int leaf_throw_line = 0;

// Kept out of line so that the function has a frame of its own to be found by name.
__attribute__((noinline)) void throw_from_leaf(const char* what)
{
    // The throw has to stay on the very next line, or the stored number no longer matches the
    // trace.
    leaf_throw_line = __LINE__ + 1;
    throw std::runtime_error(what);
}

// Whether a trace has a frame of the function at the line in this file.
bool has_frame(const quarn::tracesym::stacktrace& trace, const char* function, int line)
{
    for (const quarn::tracesym::stacktrace_entry& entry : trace) {
        const std::string file = entry.source_file();
        const std::string name = "libcxx_throw_test.cpp";
        // The function name may be any part of the description, and the file is compared by its
        // ending, so the build folder does not matter. The size check comes first to keep the
        // subtraction from wrapping: for "D:/t/libcxx_throw_test.cpp", 26 - 21 = 5 is where the
        // comparison starts.
        if (entry.description().find(function) != std::string::npos && file.size() >= name.size() &&
            file.compare(file.size() - name.size(), name.size(), name) == 0 &&
            entry.source_line() == static_cast<unsigned>(line))
            return true;
    }
    return false;
}

// The dump that belongs to the exception being handled, or null when none is found. It depends on
// the current handler, so it is called inside catch blocks.
const void* handled_dump()
{
    return quarn_stacktrace_impl_current_exception_stacktrace();
}

// Has to run before the registration, which stays in force for the rest of the program.
void unregistered_throws_are_recorded_but_not_found()
{
    try {
        throw_from_leaf("unregistered");
    } catch (const std::exception&) {
        CHECK(handled_dump() == nullptr);
    }
}

void registering_takes_the_module_s_own_copy_once()
{
    CHECK(quarn_throwsnap_register_cxa_get_globals(&__cxa_get_globals) == 1);
    // Registering the same function again reports success as well.
    CHECK(quarn_throwsnap_register_cxa_get_globals(&__cxa_get_globals) == 1);
    // Null is refused, and the later tests still find their dumps, so the refusal does not undo
    // the registration.
    CHECK(quarn_throwsnap_register_cxa_get_globals(nullptr) == 0);
}

void a_handler_finds_its_throw_resolved_to_file_and_line()
{
    try {
        throw_from_leaf("first");
    } catch (const std::exception& exception) {
        CHECK(std::string(exception.what()) == "first");
        CHECK(handled_dump() != nullptr);
        const auto trace = quarn::tracesym::stacktrace::from_current_exception();
        CHECK(has_frame(trace, "throw_from_leaf", leaf_throw_line));

        std::ostringstream printed;
        quarn::tracesym::print_current_exception(printed, quarn::tracesym::frames::all);
        // Searching backwards from position 0 can match only at the start, so this tests a prefix:
        // the type and message come first.
        CHECK(printed.str().rfind("std::runtime_error: first\n", 0) == 0);
        CHECK(printed.str().find("throw_from_leaf at ") != std::string::npos);
    }
}

void nested_handlers_each_find_their_own_throw()
{
    try {
        throw_from_leaf("outer");
    } catch (const std::exception&) {
        // Kept to compare with the inner handler's dump and with what is found once that handler
        // has ended.
        const void* const outer = handled_dump();
        CHECK(outer != nullptr);
        try {
            throw std::logic_error("inner");
        } catch (const std::logic_error&) {
            const void* const inner = handled_dump();
            CHECK(inner != nullptr && inner != outer);
        }
        // The inner exception is finished here, so the outer one is current again and must give
        // the very same dump.
        CHECK(handled_dump() == outer);
    }
}

void rethrows_keep_the_first_throw_s_trace()
{
    try {
        try {
            throw_from_leaf("again");
        } catch (const std::exception&) {
            // Throws the same object again, so the trace must still lead to throw_from_leaf and
            // not to this line.
            throw;
        }
    } catch (const std::exception&) {
        CHECK(has_frame(quarn::tracesym::stacktrace::from_current_exception(), "throw_from_leaf",
                        leaf_throw_line));
        // A dependent exception of libc++abi, which names the same object.
        const std::exception_ptr stored = std::current_exception();
        try {
            std::rethrow_exception(stored);
        } catch (const std::exception&) {
            CHECK(has_frame(quarn::tracesym::stacktrace::from_current_exception(),
                            "throw_from_leaf", leaf_throw_line));
        }
    }
}

// Its destructor throws and catches within itself; an exception that left it during unwinding
// would end the program in std::terminate.
struct throws_while_unwinding {
    ~throws_while_unwinding()
    {
        // A local line number, so that leaf_throw_line keeps the value the outer handler still
        // needs.
        int line = 0;
        try {
            line = __LINE__ + 1;
            throw std::logic_error("during unwinding");
        } catch (const std::logic_error&) {
            CHECK(has_frame(quarn::tracesym::stacktrace::from_current_exception(),
                            "~throws_while_unwinding", line));
        }
    }
};

void a_throw_inside_a_destructor_during_unwinding_keeps_both()
{
    try {
        // Declared before the throwing call, so that unwinding destroys it while the first
        // exception is on its way to the handler. A second throw is recorded in between, and the
        // handler must still find the first.
        throws_while_unwinding guard;
        throw_from_leaf("unwound");
    } catch (const std::exception& exception) {
        CHECK(std::string(exception.what()) == "unwound");
        CHECK(has_frame(quarn::tracesym::stacktrace::from_current_exception(), "throw_from_leaf",
                        leaf_throw_line));
    }
}

void dumps_format_by_module()
{
    try {
        throw_from_leaf("formatted");
    } catch (const std::exception&) {
        const std::vector<std::string> lines = quarn::stacktrace::format_frame_dump(handled_dump());
        bool in_program = false;
        for (const std::string& line : lines)
            in_program = in_program || line.rfind("libcxx_throw_test.exe+0x", 0) == 0;
        // At least one frame must lie in the program itself, written as module name and offset, so
        // the check depends on the executable's name.
        CHECK(in_program);
        const std::vector<quarn::stacktrace::resolved_frame> frames =
            quarn::stacktrace::resolve_frame_dump(handled_dump());
        // Both functions give one entry per frame of the same dump.
        CHECK(frames.size() == lines.size());
    }
    // An address that lies in no module is written as the bare number.
    CHECK(quarn::stacktrace::format_frame(0x10) == "0x10");
}

// Needs no exception: the trace is taken on the spot and must name this function.
void a_captured_trace_prints()
{
    std::ostringstream printed;
    quarn::tracesym::print(quarn::tracesym::stacktrace::current(), printed,
                           quarn::tracesym::frames::all);
    CHECK(printed.str().find("a_captured_trace_prints at ") != std::string::npos);
}

int nesting_line = 0;

__attribute__((noinline)) void throw_nesting()
{
    try {
        throw_from_leaf("inner");
    } catch (...) {
        nesting_line = __LINE__ + 1;
        // Has to be called inside the handler, because the nested exception captures whatever is
        // being handled at that moment.
        std::throw_with_nested(std::logic_error("outer"));
    }
}

void a_nested_chain_prints_level_by_level()
{
    try {
        // The object thrown derives from std::logic_error and std::nested_exception, so the
        // handler can catch it by the latter and reach nested_ptr.
        throw_nesting();
    } catch (const std::nested_exception& nesting) {
        std::ostringstream printed;
        quarn::tracesym::print_current_exception(printed);
        const std::string text = printed.str();
        // The position of this heading divides the text: the outer throw's frames must stand
        // before it, and throw_from_leaf must not appear ahead of it.
        const std::size_t inner = text.find("\nnested: std::runtime_error: inner\n");
        CHECK(text.find(": outer\n") != std::string::npos);
        CHECK(inner != std::string::npos);
        CHECK(text.find("throw_nesting at ") < inner);
        CHECK(text.find("throw_from_leaf at ") > inner);
        // The inner exception is reached through its pointer here, although the outer one is being
        // handled.
        CHECK(has_frame(quarn::tracesym::stacktrace::from_exception_ptr(nesting.nested_ptr()),
                        "throw_from_leaf", leaf_throw_line));
    }
}

} // namespace

int main()
{
    // Comes first because it expects that nothing is registered yet; the tests after the
    // registration rely on it.
    unregistered_throws_are_recorded_but_not_found();
    registering_takes_the_module_s_own_copy_once();
    a_handler_finds_its_throw_resolved_to_file_and_line();
    nested_handlers_each_find_their_own_throw();
    rethrows_keep_the_first_throw_s_trace();
    a_throw_inside_a_destructor_during_unwinding_keeps_both();
    dumps_format_by_module();
    a_captured_trace_prints();
    a_nested_chain_prints_level_by_level();
    if (failures == 0)
        std::puts("every check passed");
    return failures == 0 ? 0 : 1;
}
