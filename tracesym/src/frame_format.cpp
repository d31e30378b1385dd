/*
 * Formats an address from its module's base name and its offset there, asking the loader each
 * time; dumps go through the same path, address by address.
 */
#include <quarn/tracesym.hpp>

#include "module_cache.hpp"

namespace stacktrace = quarn::stacktrace;
namespace detail = quarn::tracesym::detail;

std::string stacktrace::format_frame(std::uint64_t address)
{
    // Held until return, so the module cannot be unloaded while its path is read.
    const detail::module_ref module(reinterpret_cast<const void*>(address));
    std::string name;
    if (module.handle() != nullptr)
        name = detail::base_name(detail::module_path(module.handle()));
    char place[detail::place_capacity];
    // With a module at 0x140000000, 0x140001234 is passed as 0x1234; without a name, the address
    // is passed whole.
    return name +
           detail::place_text(
               place, !name.empty(),
               name.empty() ? address : address - reinterpret_cast<std::uint64_t>(module.handle()));
}

std::vector<std::string> stacktrace::format_frame_dump(const void* dump)
{
    std::vector<std::string> lines;
    detail::for_each_dump_address(
        dump, [&lines](std::uint64_t address) { lines.push_back(format_frame(address)); });
    return lines;
}
