#include <quarn/throwsnap_format.hpp>

#include "module_cache.hpp"

#include <cstdio>

namespace stacktrace = quarn::stacktrace;
namespace tracesym = quarn::tracesym;

std::string stacktrace::format_frame(std::uint64_t address)
{
    const tracesym::module_ref module(reinterpret_cast<const void*>(address));
    std::string name;
    if (module.handle() != nullptr)
        name = tracesym::base_name(tracesym::module_path(module.handle()));
    char text[32];
    if (name.empty()) {
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
        return text;
    }
    const auto offset = address - reinterpret_cast<std::uint64_t>(module.handle());
    std::snprintf(text, sizeof text, "+0x%llx", static_cast<unsigned long long>(offset));
    return name + text;
}

std::vector<std::string> stacktrace::format_frame_dump(const void* dump)
{
    std::vector<std::string> lines;
    if (dump == nullptr)
        return lines;
    const auto* slots = static_cast<const std::uint64_t*>(dump);
    for (int i = 0; i < QUARN_THROWSNAP_FRAME_DUMP_ADDRESSES && slots[i] != 0; ++i)
        lines.push_back(format_frame(slots[i]));
    return lines;
}
