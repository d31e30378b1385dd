// Throws, crashes and prints traces as the named case asks; trace_probe_test.py
// checks what it writes and how it ends. Lines the driver looks for are
// marked with a comment that names them.
#include <quarn/tracesym.hpp>

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace {

// Volatile, so each use reads it at run time: the compiler can neither fold the division in
// divide_by_zero nor settle the test in overflow, which both rely on it staying 0.
volatile int zero = 0;
// The pointer is volatile, not the int behind it, so the compiler has to load it and cannot see
// that the store goes through null.
int* volatile null_pointer = nullptr;

[[gnu::noinline]] void thrower()
{
    throw std::runtime_error("pressure too high"); // line:throw
}

// A name beyond ASCII, which a console must show as it is.
[[gnu::noinline]] void grüße()
{
    throw std::logic_error("grüße"); // line:unicode-throw
}

[[gnu::noinline]] void access_violation()
{
    *null_pointer = 1; // line:access
}

[[gnu::noinline]] void illegal_instruction()
{
    __builtin_trap(); // line:illegal
}

[[gnu::noinline]] int divide_by_zero()
{
    return 10 / zero; // line:divide
}

// Recurses until the stack runs out. The volatile array makes each frame larger than 4096 bytes,
// and the addition after the inner call reads it again, so the call cannot become a jump that
// reuses the frame.
[[gnu::noinline]] int overflow(int depth)
{
    volatile char room[4096];
    room[0] = static_cast<char>(depth);
    if (zero == 0)
        return overflow(depth + 1) + room[0]; // line:overflow
    return room[0];
}

[[gnu::noinline]] void raise_seh()
{
    RaiseException(0xE0000042, EXCEPTION_NONCONTINUABLE, 0, nullptr); // line:seh
}

[[gnu::noinline]] void call_terminate()
{
    std::terminate(); // line:terminate
}

// Leaves at once, without destructors or atexit functions. Status 7 differs from the 1 and 2 that
// crash and main return, so it shows that this handler ran.
void exit_on_signal(int)
{
    std::_Exit(7);
}

int print_caught(const std::function<void()>& print)
{
    try {
        thrower(); // line:print-call
    } catch (...) {
        print();
    }
    return 0;
}

// Returns 1 for a kind it does not know, or if the chosen function comes back.
[[gnu::noinline]] int crash(const char* kind)
{
    if (std::strcmp(kind, "access") == 0)
        access_violation();
    else if (std::strcmp(kind, "illegal") == 0)
        illegal_instruction();
    else if (std::strcmp(kind, "divide") == 0)
        return divide_by_zero();
    else if (std::strcmp(kind, "overflow") == 0)
        return overflow(0);
    else if (std::strcmp(kind, "seh") == 0)
        raise_seh();
    else if (std::strcmp(kind, "stream-locked") == 0) {
        // The fault comes while this thread holds the stream's lock; another thread that writes
        // through stderr would wait for it.
        _lock_file(stderr);
        access_violation();
    } else if (std::strcmp(kind, "heap-locked") == 0) {
        // Likewise for the C runtime's heap: until it is unlocked, other threads can neither
        // allocate from it nor free to it.
        HeapLock(reinterpret_cast<HANDLE>(_get_heap_handle()));
        access_violation();
    } else if (std::strcmp(kind, "signal") == 0) {
        // Registered after main has installed the crash handler, if it does, and directly before
        // the fault.
        std::signal(SIGSEGV, exit_on_signal);
        access_violation();
    }
    return 1;
}

} // namespace

// The options of the cases that take some: frames chosen by the call, file
// names alone, a frame's source on a line of its own.
quarn::tracesym::trace_options probe_options()
{
    return quarn::tracesym::trace_options()
        .show(quarn::tracesym::frames::trimmed)
        .paths(quarn::tracesym::path_style::file_name)
        .two_lines();
}

// trace_probe print | print-all | print-options | print-colour on|off | print-stream | thread
//           | unicode | current
//           | uncaught [plain | and-crash-handler] | uncaught-options | terminate
//           | crash KIND [plain | options]
int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    const bool plain = argc > 2 && std::strcmp(argv[argc - 1], "plain") == 0;
    const bool options = argc > 2 && std::strcmp(argv[argc - 1], "options") == 0;
    if (std::strcmp(mode, "print") == 0)
        // No frames given: QUARN_BACKTRACE chooses them.
        return print_caught([] { quarn::tracesym::print_current_exception(); });
    if (std::strcmp(mode, "print-all") == 0)
        return print_caught(
            [] { quarn::tracesym::print_current_exception(stderr, quarn::tracesym::frames::all); });
    if (std::strcmp(mode, "print-options") == 0)
        return print_caught(
            [] { quarn::tracesym::print_current_exception(stderr, probe_options()); });
    if (std::strcmp(mode, "print-colour") == 0 && argc > 2) {
        const auto colour = std::strcmp(argv[2], "on") == 0 ? quarn::tracesym::colour_mode::on
                                                            : quarn::tracesym::colour_mode::off;
        return print_caught([colour] {
            quarn::tracesym::print_current_exception(
                stderr, quarn::tracesym::trace_options().colour(colour));
        });
    }
    if (std::strcmp(mode, "print-stream") == 0) {
        try {
            thrower();
        } catch (...) {
            quarn::tracesym::print_current_exception(std::cerr);
        }
        return 0;
    }
    if (std::strcmp(mode, "thread") == 0) {
        std::thread([] {
            print_caught([] { quarn::tracesym::print_current_exception(); }); // line:thread
        }).join();
        return 0;
    }
    if (std::strcmp(mode, "unicode") == 0) {
        try {
            grüße();
        } catch (...) {
            quarn::tracesym::print_current_exception();
        }
        return 0;
    }
    if (std::strcmp(mode, "uncaught") == 0) {
        if (!plain)
            quarn::tracesym::install_terminate_handler();
        if (argc > 2 && std::strcmp(argv[2], "and-crash-handler") == 0)
            quarn_tracesym_install_crash_handler();
        thrower(); // line:uncaught-call
    }
    if (std::strcmp(mode, "uncaught-options") == 0) {
        quarn::tracesym::install_terminate_handler(probe_options());
        thrower();
    }
    if (std::strcmp(mode, "terminate") == 0) {
        quarn::tracesym::install_terminate_handler();
        call_terminate();
    }
    if (std::strcmp(mode, "crash") == 0 && argc > 2) {
        if (options && !quarn::tracesym::set_crash_trace_options(probe_options()))
            return 4;
        if (!plain)
            quarn_tracesym_install_crash_handler();
        const int code = crash(argv[2]); // line:crash-call
        std::fflush(stdout);
        return code;
    }
    return 2;
}
