#include "demo.hpp"

#include <quarn/narrowio.hpp>
#include <quarn/throwsnap.h>
#include <quarn/throwsnap_format.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace nio = quarn::narrowio;

// A little pipeline that fails three calls deep. Each step does some work
// after its call, so that the compiler keeps every frame.
namespace {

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

} // namespace

// The trace goes to the screen as `module+0xOFFSET` lines and to a file, from
// which scripts/demo resolves them to function names with addr2line: the
// modules' symbols are read on the Linux side.
void demo_trace()
{
    nio::printf("== Where an exception was thrown ==\n");
    try {
        nio::printf("started the pump: %d\n", start_pump(4));
    } catch (const std::exception& e) {
        nio::printf("caught: %s\nthrown at:\n", e.what());
        const std::vector<std::string> frames = quarn::stacktrace::format_frame_dump(
            quarn_stacktrace_impl_current_exception_stacktrace());
        std::FILE* const file = std::fopen("throw-trace.txt", "w");
        for (std::size_t i = 0; i < frames.size(); ++i) {
            nio::printf("  #%zu %s\n", i, frames[i].c_str());
            if (file != nullptr)
                std::fprintf(file, "%s\n", frames[i].c_str());
        }
        if (file != nullptr)
            std::fclose(file);
    }
}
