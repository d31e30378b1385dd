// The last moments of a program that reports through quarn, as the named case
// asks: text it wrote just before, a throw nothing catches, a crash, a
// rethrow, an end by ExitThread, threads crashing together.
// report_probe_test.py checks what shows and how the program ends. Lines the
// driver looks for are marked with a comment that names them.
#include <quarn/narrowio.hpp>
#include <quarn/tracesym.hpp>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace nio = quarn::narrowio;

namespace {

int* volatile null_pointer = nullptr;

[[gnu::noinline]] void thrower()
{
    throw std::runtime_error("pressure too high"); // line:throw
}

[[gnu::noinline]] void unicode_thrower()
{
    throw std::logic_error("grüße, Ελένη"); // line:unicode-throw
}

[[gnu::noinline]] void nesting_thrower()
{
    try {
        thrower();
    } catch (...) {
        std::throw_with_nested(std::logic_error("pump stopped")); // line:nest
    }
}

[[gnu::noipa]] const char* failing_what()
{
    throw std::bad_alloc();
}

// what() is noexcept: one that throws ends the program through terminate.
struct failing_error : std::exception {
    const char* what() const noexcept override { return failing_what(); }
};

[[gnu::noinline]] void nesting_failing_thrower()
{
    try {
        throw failing_error();
    } catch (...) {
        std::throw_with_nested(std::logic_error("pump stopped")); // line:nest-failing
    }
}

[[gnu::noinline]] void access_violation()
{
    *null_pointer = 1; // line:access
}

// Writes `text` with the named writer and leaves it where that writer keeps
// it; false for an unknown name.
bool write_last_words(const char* writer, const char* text)
{
    if (std::strcmp(writer, "nio-cout") == 0)
        nio::cout << text;
    else if (std::strcmp(writer, "nio-clog") == 0)
        nio::clog << text;
    else if (std::strcmp(writer, "std-cout") == 0)
        std::cout << text;
    else if (std::strcmp(writer, "printf") == 0)
        std::printf("%s", text);
    else if (std::strcmp(writer, "nio-printf") == 0)
        nio::printf("%s", text);
    else
        return false;
    return true;
}

[[noreturn]] void own_terminate_handler()
{
    std::fputs("the program's own handler\n", stderr);
    std::_Exit(9);
}

// The threads wait for one event and then all write through a null pointer,
// while this thread holds the lock of stdout: the report then waits so long
// for the program's output that every one of them has crashed before it ends.
[[gnu::noinline]] void crash_together(int count)
{
    _lock_file(stdout);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([go] {
            WaitForSingleObject(go, INFINITE);
            access_violation(); // line:together
        });
    SetEvent(go);
    for (std::thread& thread : threads)
        thread.join();
}

// A fault with a stack pointer that points at no memory: the push cannot
// store its value.
// A fault with a stack pointer at the bottom of the stack's reserve, where
// the system finds no room to report it.
[[gnu::noinline]] void junk_stack_pointer()
{
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    asm volatile("movq %0, %%rsp\n\tmovl $1, (%1)" ::"r"(low + 256), "r"(null_pointer) : "memory");
}

} // namespace

// report_probe last-words WRITER (uncaught | crash | crash-holding-stdout | print) [plain]
//              | once | own-handler | rethrow [and-crash-handler | plain]
//              | nested [plain] | nested-what-throws [plain]
//              | exit-thread [plain] | junk-stack [plain] | together N [plain]
//              | dump FOLDER CAP
int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    const bool plain = argc > 1 && std::strcmp(argv[argc - 1], "plain") == 0;
    if (std::strcmp(mode, "last-words") == 0 && argc > 3) {
        if (!write_last_words(argv[2], "last words\n"))
            return 2;
        if (std::strcmp(argv[3], "uncaught") == 0) {
            if (!plain)
                quarn::tracesym::install_terminate_handler();
            thrower();
        } else if (std::strcmp(argv[3], "crash") == 0 ||
                   std::strcmp(argv[3], "crash-holding-stdout") == 0) {
            if (!plain)
                quarn_tracesym_install_crash_handler();
            if (std::strcmp(argv[3], "crash-holding-stdout") == 0)
                _lock_file(stdout);
            access_violation();
        } else if (std::strcmp(argv[3], "print") == 0) {
            try {
                thrower();
            } catch (...) {
                quarn::tracesym::print_current_exception(stderr);
            }
            return 0;
        }
        return 2;
    }
    if (std::strcmp(mode, "once") == 0) {
        if (!plain)
            quarn::tracesym::install_terminate_handler();
        unicode_thrower();
    }
    if (std::strcmp(mode, "own-handler") == 0) {
        std::set_terminate(own_terminate_handler);
        quarn::tracesym::install_terminate_handler();
        thrower();
    }
    if (std::strcmp(mode, "rethrow") == 0) {
        if (!plain)
            quarn::tracesym::install_terminate_handler();
        if (argc > 2 && std::strcmp(argv[2], "and-crash-handler") == 0)
            quarn_tracesym_install_crash_handler();
        try {
            thrower();
        } catch (const std::exception& exception) {
            std::fprintf(stderr, "logged: %s\n", exception.what());
            throw; // line:rethrow
        }
    }
    if (std::strcmp(mode, "nested") == 0) {
        if (!plain)
            quarn::tracesym::install_terminate_handler();
        nesting_thrower();
    }
    if (std::strcmp(mode, "nested-what-throws") == 0) {
        if (!plain)
            quarn::tracesym::install_terminate_handler();
        nesting_failing_thrower();
    }
    if (std::strcmp(mode, "exit-thread") == 0) {
        if (!plain)
            quarn_tracesym_install_crash_handler();
        ExitThread(7);
    }
    if (std::strcmp(mode, "junk-stack") == 0) {
        if (!plain)
            quarn_tracesym_install_crash_handler();
        junk_stack_pointer();
        return 1;
    }
    if (std::strcmp(mode, "dump") == 0 && argc > 3) {
        // The folder as it was given, beyond the ANSI code page too.
        if (quarn_tracesym_set_crash_dump(nio::arguments()[2].c_str(),
                                          std::strtoull(argv[3], nullptr, 10)) != 1 ||
            quarn_tracesym_install_crash_handler() != 1)
            return 4;
        access_violation();
        return 1;
    }
    if (std::strcmp(mode, "together") == 0 && argc > 2) {
        if (!plain)
            quarn_tracesym_install_crash_handler();
        crash_together(std::atoi(argv[2]));
        return 1;
    }
    return 2;
}
