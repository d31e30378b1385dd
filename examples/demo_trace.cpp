#include "demo.hpp"

#include <quarn/narrowio.hpp>
#include <quarn/throwsnap.h>
#include <quarn/tracesym.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace nio = quarn::narrowio;

// A little pipeline that fails three calls deep. Each step does some work
// after its call, so that the compiler keeps every frame.
[[gnu::noinline]] int check_pressure(int bar)
{
    if (bar > 10)
        throw std::runtime_error("pressure of " + std::to_string(bar) + " bar is too high");
    return bar;
}

[[gnu::noinline]] int open_valve(int bar)
{
    return check_pressure(bar * 2) + 1;
}

[[gnu::noinline]] int start_pump(int bar)
{
    return open_valve(bar + 3) * 2;
}

// The trace is resolved in the handler, and also written as
// `module+0xOFFSET` lines to a file, from which scripts/demo resolves it once
// more with addr2line, on the Linux side, as a cross-check.
void demo_trace()
{
    nio::printf("== Where an exception was thrown ==\n");
    try {
        nio::printf("started the pump: %d\n", start_pump(4));
    } catch (const std::exception& e) {
        nio::printf("caught: %s\nthrown at:\n", e.what());
        const void* const dump = quarn_stacktrace_impl_current_exception_stacktrace();
        const std::vector<quarn::stacktrace::resolved_frame> frames =
            quarn::stacktrace::resolve_frame_dump(dump);
        for (std::size_t i = 0; i < frames.size(); ++i)
            nio::printf("  #%zu %s\n", i, quarn::stacktrace::to_string(frames[i]).c_str());
        std::FILE* const file = std::fopen("throw-trace.txt", "w");
        if (file != nullptr) {
            for (const std::string& line : quarn::stacktrace::format_frame_dump(dump))
                std::fprintf(file, "%s\n", line.c_str());
            std::fclose(file);
        }
    }
}
