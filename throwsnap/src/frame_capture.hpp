#ifndef QUARN_THROWSNAP_FRAME_CAPTURE_HPP
#define QUARN_THROWSNAP_FRAME_CAPTURE_HPP

#include <cstdint>

namespace quarn::stacktrace::impl {

// Writes up to max_frames return addresses of the calling thread into
// destination, leaving out the innermost skip frames (frame 0 is this
// routine's own). Returns how many it wrote.
std::uint64_t capture_stack_frames(std::uint64_t* destination, std::uint64_t max_frames,
                                   std::uint64_t skip);

// Fills a buffer of size bytes with a zero-terminated frame dump whose first
// address is skip frames out from this routine's own frame. Returns the
// number of slots written, terminator included, or 0 for a buffer too small
// for the terminator.
std::uint64_t fill_frame_dump(void* buffer, std::uint64_t size, std::uint64_t skip);

// The skip count that callers pass depends on whether this routine has a
// frame of its own, so the build configuration decides that explicitly
// instead of leaving it to the optimiser: none in the release configuration,
// one in the debug configuration.
#if QUARN_THROWSNAP_DEBUG
[[gnu::noinline]]
#else
[[gnu::always_inline]]
#endif
inline std::uint64_t
write_frame_dump(std::uint64_t skip, void* buffer, std::uint64_t size)
{
    return fill_frame_dump(buffer, size, skip);
}

} // namespace quarn::stacktrace::impl

#endif
