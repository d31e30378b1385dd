/*
 * Writes a return address as its module's file name followed by a place in it, cut to fit the
 * caller's buffer.
 */
#include <quarn/tracesym.h>
#include <quarn/tracesym/detail/frame_text.hpp>

#include "module_cache.hpp"

#include <cstring>
#include <new>
#include <string>

namespace detail = quarn::tracesym::detail;

extern "C" unsigned long long quarn_tracesym_format_address(char* text, unsigned long long capacity,
                                                            const void* return_address)
{
    // Holds a reference to the module until return, so the handle stays valid throughout.
    const detail::module_ref module(return_address);
    std::string name;
    if (module.handle() != nullptr) {
        try {
            name = detail::base_name(detail::module_path(module.handle()));
        } catch (const std::bad_alloc&) {
            // Without memory for the module's name, the address alone is shown.
            name.clear();
        }
    }
    const auto address = reinterpret_cast<std::uintptr_t>(return_address);
    char place[detail::place_capacity];
    // An offset from the module's base when there is a name, the raw address otherwise.
    detail::place_text(place, !name.empty(),
                       name.empty() ? address
                                    : address - reinterpret_cast<std::uintptr_t>(module.handle()));
    const std::size_t place_length = std::strlen(place);
    if (text != nullptr && capacity > 0) {
        // Capacity 10 leaves 9 bytes before the terminator: a 7-byte name, then 2 of the place.
        const std::size_t room = static_cast<std::size_t>(capacity - 1);
        const std::size_t from_name = name.size() < room ? name.size() : room;
        const std::size_t from_place =
            place_length < room - from_name ? place_length : room - from_name;
        std::memcpy(text, name.data(), from_name);
        std::memcpy(text + from_name, place, from_place);
        text[from_name + from_place] = '\0';
    }
    // The full length without the terminator, even when the text was cut or is null, so a caller
    // can size a buffer from it.
    return name.size() + place_length;
}
