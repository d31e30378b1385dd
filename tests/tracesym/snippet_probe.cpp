// Prints traces with the source lines around each frame's line, as the named
// case asks; snippet_probe_test.py checks what it writes and how it ends. It
// is built from a copy of this file in a folder whose name goes beyond ASCII,
// indented with tabs and with CR LF line ends, so that the lines shown are
// those of that copy; the driver compares them with this file. Lines the
// driver looks for are marked with a comment that names them.
#include <quarn/tracesym.hpp>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

int* volatile null_pointer = nullptr;

[[gnu::noinline]] void throw_in_pump(int pressure)
{
    if (pressure > 10)
        throw std::runtime_error("pressure too high"); // line:throw
    std::printf("pressure %d\n", pressure);
}

[[gnu::noinline]] void check_pump(int pressure)
{
    // Grüße, Messwert: the pump is checked twice.
    throw_in_pump(pressure - 1); // line:check
    throw_in_pump(pressure);
}

[[gnu::noinline]] void run_pump()
{
    check_pump(42); // line:run
    asm volatile("");
}

[[gnu::noinline]] void store_reading()
{
    *null_pointer = 42; // line:crash
}

quarn_trace_options with_source_lines(unsigned lines)
{
    quarn_trace_options options{};
    options.size = sizeof options;
    options.source_lines = lines;
    return options;
}

void* handle_of(std::FILE* file)
{
    std::fflush(file);
    return reinterpret_cast<void*>(_get_osfhandle(_fileno(file)));
}

int print_caught(unsigned lines)
{
    try {
        run_pump(); // line:print-call
    } catch (const std::exception& failure) {
        const std::vector<const void*> addresses =
            quarn::tracesym::stacktrace::from_current_exception().return_addresses();
        const quarn_trace_options options = with_source_lines(lines);
        return quarn_tracesym_print_trace_with(handle_of(stderr), failure.what(), nullptr,
                                               addresses.data(), static_cast<int>(addresses.size()),
                                               &options) == 1
                   ? 0
                   : 1;
    }
    return 2;
}

} // namespace

// snippet_probe print LINES | uncaught | uncaught-with LINES | crash LINES
int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    const unsigned lines = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;
    if (std::strcmp(mode, "print") == 0)
        return print_caught(lines);
    if (std::strcmp(mode, "uncaught") == 0) {
        quarn::tracesym::install_terminate_handler();
        run_pump();
    }
    if (std::strcmp(mode, "uncaught-with") == 0) {
        quarn::tracesym::install_terminate_handler(
            quarn::tracesym::trace_options().source_lines(lines));
        run_pump();
    }
    if (std::strcmp(mode, "crash") == 0) {
        const quarn_trace_options options = with_source_lines(lines);
        quarn_tracesym_set_crash_trace_options(&options);
        quarn_tracesym_install_crash_handler();
        store_reading();
    }
    return 2;
}
