// A program as a user writes it against the installed package. With a file
// name argument it writes the trace of its caught exception there.
#include <quarn/narrowio.hpp>
#include <quarn/throwsnap.h>
#include <quarn/throwsnap_format.hpp>
#include <quarn/tracesym.hpp>
#include <quarn/version.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

bool trace_recorded(const char* trace_file)
{
    try {
        throw std::runtime_error("from the package");
    } catch (const std::exception&) {
        const void* dump = quarn_stacktrace_impl_current_exception_stacktrace();
        if (dump == nullptr || static_cast<const std::uint64_t*>(dump)[0] == 0)
            return false;
        // Formatting and resolving come with the trace library's target.
        const std::vector<std::string> lines = quarn::stacktrace::format_frame_dump(dump);
        const auto frames = quarn::stacktrace::resolve_frame_dump(dump);
        if (lines.size() != frames.size() || frames[0].module.empty())
            return false;
        if (trace_file == nullptr)
            return true;
        std::FILE* out = quarn::narrowio::fopen(trace_file, "w");
        if (out == nullptr)
            return false;
        for (const std::string& line : lines)
            std::fprintf(out, "%s\n", line.c_str());
        return std::fclose(out) == 0;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* name = "\xCF\x80\xE5\x8C\x85.txt"; // Greek and CJK
    std::FILE* f = quarn::narrowio::fopen(name, "w");
    if (f == nullptr)
        return 1;
    std::fclose(f);
    if (quarn::narrowio::remove(name) != 0)
        return 2;
    if (!trace_recorded(argc > 1 ? argv[1] : nullptr))
        return 3;
    quarn::narrowio::cout << "package ok, quarn " QUARN_VERSION_STRING "\n";
    return 0;
}
