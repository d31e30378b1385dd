// A walk out along a thread's stack from a set of registers, as the system's
// own walk goes: by each function's unwind data, and past a frame without
// any by its return address. Both trace DLLs walk with it, the trace library
// at a throw and the resolver after a crash, so it reads only the stack and
// the unwind data and takes no heap and no lock. The walk ends where the
// stack no longer looks like one.
#ifndef QUARN_SHARED_STACK_WALK_HPP
#define QUARN_SHARED_STACK_WALK_HPP

#include <windows.h>

#include <cstdint>

namespace quarn::shared {

// A thread's stack: its lowest address and its base, just past its end.
struct stack_range {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
};

inline stack_range current_stack() noexcept
{
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return {low, high};
}

// Whether an aligned slot of 8 bytes at `address` lies inside the stack.
inline bool on_stack(const stack_range& stack, std::uintptr_t address) noexcept
{
    return address % 8 == 0 && address >= stack.low && address + 8 <= stack.high;
}

// Where the return address of a frame without unwind data lies. A leaf's is
// on top of the stack. Where the innermost frame has none (a call to an
// address with no code, a hand-written routine such as ___chkstk_ms) it is
// on top or just under the few registers such a routine saves: the first of
// those slots that holds an address in code with unwind data.
inline bool return_slot(const CONTEXT& frame, const stack_range& stack, bool innermost,
                        std::uintptr_t& slot) noexcept
{
    const int slots_searched = innermost ? 4 : 1;
    for (int i = 0; i < slots_searched; ++i) {
        const std::uintptr_t at = frame.Rsp + 8 * static_cast<std::uintptr_t>(i);
        if (!on_stack(stack, at))
            return false;
        DWORD64 image_base = 0;
        if (!innermost || RtlLookupFunctionEntry(*reinterpret_cast<const DWORD64*>(at), &image_base,
                                                 nullptr) != nullptr) {
            slot = at;
            return true;
        }
    }
    return false;
}

// Moves `frame` to its caller's frame; false where the walk ends.
inline bool unwind(CONTEXT& frame, const stack_range& stack, bool innermost) noexcept
{
    const DWORD64 from = frame.Rsp;
    DWORD64 image_base = 0;
    const PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(frame.Rip, &image_base, nullptr);
    if (function != nullptr) {
        void* handler_data = nullptr;
        DWORD64 establisher = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, frame.Rip, function, &frame, &handler_data,
                         &establisher, nullptr);
        if (!on_stack(stack, establisher))
            return false;
    } else {
        std::uintptr_t slot = 0;
        if (!return_slot(frame, stack, innermost, slot))
            return false;
        frame.Rip = *reinterpret_cast<const DWORD64*>(slot);
        frame.Rsp = slot + 8;
    }
    // Each caller's frame lies above its callee's.
    return frame.Rip != 0 && frame.Rsp > from && on_stack(stack, frame.Rsp);
}

// Calls `visit` with the address each frame runs at, innermost first, from
// the frame whose registers `frame` holds (whatever its address) outwards,
// for as long as it returns true and the walk goes on. The walk changes
// `frame`.
template <class Visit> void walk_stack(CONTEXT& frame, const stack_range& stack, Visit visit)
{
    for (bool innermost = true; visit(frame.Rip) && unwind(frame, stack, innermost);
         innermost = false) {
    }
}

} // namespace quarn::shared

#endif
