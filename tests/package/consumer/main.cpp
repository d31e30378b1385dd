#include <quarn/narrowio.hpp>
#include <quarn/throwsnap.h>
#include <quarn/throwsnap_format.hpp>
#include <quarn/tracesym.hpp>

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace {

bool trace_recorded()
{
    try {
        throw std::runtime_error("from the package");
    } catch (const std::exception&) {
        const auto* dump =
            static_cast<const std::uint64_t*>(quarn_stacktrace_impl_current_exception_stacktrace());
        // Formatting and resolving come with the trace library's target.
        return dump != nullptr && dump[0] != 0 &&
               quarn::stacktrace::format_frame_dump(dump).size() ==
                   quarn::stacktrace::resolve_frame_dump(dump).size() &&
               !quarn::stacktrace::resolve_frame_dump(dump)[0].module.empty();
    }
}

} // namespace

int main()
{
    const char* name = "\xCF\x80\xE5\x8C\x85.txt"; // Greek and CJK
    std::FILE* f = quarn::narrowio::fopen(name, "w");
    if (f == nullptr)
        return 1;
    std::fclose(f);
    if (quarn::narrowio::remove(name) != 0)
        return 2;
    if (!trace_recorded())
        return 3;
    std::puts("package ok");
    return 0;
}
