#include "frame_capture.hpp"

namespace quarn::stacktrace::impl {

namespace {

struct stack_range {
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
};

bool on_stack(const stack_range& stack, DWORD64 address)
{
    return address % 8 == 0 && address >= stack.low && address < stack.high;
}

// Moves `frame` to its caller's frame, as the system's own stack walk does:
// by the function's unwind data, or, for a function without any (a leaf),
// by the return address on top of the stack. False where the walk ends.
bool unwind(CONTEXT& frame, const stack_range& stack)
{
    DWORD64 image_base = 0;
    const PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(frame.Rip, &image_base, nullptr);
    if (function == nullptr) {
        if (!on_stack(stack, frame.Rsp))
            return false;
        frame.Rip = *reinterpret_cast<const DWORD64*>(frame.Rsp);
        frame.Rsp += 8;
    } else {
        void* handler_data = nullptr;
        DWORD64 establisher = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, frame.Rip, function, &frame, &handler_data,
                         &establisher, nullptr);
        if (!on_stack(stack, establisher))
            return false;
    }
    return frame.Rip != 0 && frame.Rsp != stack.high;
}

} // namespace

std::uint64_t capture_stack_frames(CONTEXT& frame, std::uint64_t* destination,
                                   std::uint64_t max_frames, std::uint64_t skip)
{
    stack_range stack;
    GetCurrentThreadStackLimits(&stack.low, &stack.high);
    std::uint64_t written = 0;
    // Bounded like the system's own walk, should a damaged stack lead round.
    for (std::uint64_t walked = 0;
         written < max_frames && walked < skip + max_frames && frame.Rip != 0; ++walked) {
        if (walked >= skip)
            destination[written++] = frame.Rip;
        if (!unwind(frame, stack))
            break;
    }
    return written;
}

std::uint64_t fill_frame_dump(CONTEXT& frame, void* buffer, std::uint64_t size, std::uint64_t skip)
{
    if (size < sizeof(std::uint64_t))
        return 0;
    auto* const slots = static_cast<std::uint64_t*>(buffer);
    const std::uint64_t max_frames = size / sizeof(std::uint64_t) - 1;
    const std::uint64_t written = capture_stack_frames(frame, slots, max_frames, skip);
    slots[written] = 0;
    return written + 1;
}

} // namespace quarn::stacktrace::impl
