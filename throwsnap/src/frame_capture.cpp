#include "frame_capture.hpp"

#include <windows.h>

namespace quarn::stacktrace::impl {

// Both routines keep frames of their own even when optimised: the skip counts
// of their callers rest on that.

[[gnu::noinline]] std::uint64_t capture_stack_frames(std::uint64_t* destination,
                                                     std::uint64_t max_frames, std::uint64_t skip)
{
    const WORD captured =
        RtlCaptureStackBackTrace(static_cast<DWORD>(skip), static_cast<DWORD>(max_frames),
                                 reinterpret_cast<void**>(destination), nullptr);
    return captured;
}

[[gnu::noinline]] std::uint64_t fill_frame_dump(void* buffer, std::uint64_t size,
                                                std::uint64_t skip)
{
    if (size < sizeof(std::uint64_t))
        return 0;
    auto* const slots = static_cast<std::uint64_t*>(buffer);
    const std::uint64_t max_frames = size / sizeof(std::uint64_t) - 1;
    const std::uint64_t written = capture_stack_frames(slots, max_frames, skip + 1);
    slots[written] = 0;
    return written + 1;
}

} // namespace quarn::stacktrace::impl
