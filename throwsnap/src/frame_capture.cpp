#include "frame_capture.hpp"

#include "stack_walk.hpp"

namespace quarn::stacktrace::impl {

std::uint64_t capture_stack_frames(CONTEXT& frame, std::uint64_t* destination,
                                   std::uint64_t max_frames, std::uint64_t skip)
{
    std::uint64_t walked = 0;
    std::uint64_t written = 0;
    // Bounded like the system's own walk, should a damaged stack lead round.
    shared::walk_stack(frame, shared::current_stack(), [&](DWORD64 address) {
        if (written == max_frames || walked == skip + max_frames)
            return false;
        if (walked++ >= skip)
            destination[written++] = address;
        return true;
    });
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
