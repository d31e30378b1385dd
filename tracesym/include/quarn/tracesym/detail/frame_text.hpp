// The pieces of a frame's text that every formatter of the trace libraries
// shares, written without the heap: the crash handler formats with them.
#ifndef QUARN_TRACESYM_DETAIL_FRAME_TEXT_HPP
#define QUARN_TRACESYM_DETAIL_FRAME_TEXT_HPP

#include <quarn/throwsnap.h>

#include <cstddef>
#include <cstdint>

namespace quarn::tracesym::detail {

// "+0x" and 16 hexadecimal digits, and the terminator.
constexpr std::size_t place_capacity = 20;

// Where a frame lies when no source names it: `+0xOFFSET`, which follows the
// name of the module (or function) it is counted from, or `0xADDRESS` for an
// address in no module.
inline const char* place_text(char (&text)[place_capacity], bool counted_from_a_name,
                              unsigned long long value) noexcept
{
    char* at = text;
    if (counted_from_a_name)
        *at++ = '+';
    *at++ = '0';
    *at++ = 'x';
    char digits[16];
    int count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (count > 0)
        *at++ = digits[--count];
    *at = '\0';
    return text;
}

// Calls `visit` with each return address of a throw-time dump, innermost
// first, up to its terminator; with none for a null dump.
template <class Visit> void for_each_dump_address(const void* dump, Visit visit)
{
    if (dump == nullptr)
        return;
    const auto* const slots = static_cast<const std::uint64_t*>(dump);
    for (int i = 0; i < QUARN_THROWSNAP_FRAME_DUMP_ADDRESSES && slots[i] != 0; ++i)
        visit(slots[i]);
}

} // namespace quarn::tracesym::detail

#endif
