#ifndef QUARN_THROWSNAP_FRAME_CAPTURE_HPP
#define QUARN_THROWSNAP_FRAME_CAPTURE_HPP

#include <windows.h>

#include <cstdint>

namespace quarn::stacktrace::impl {

// Writes up to max_frames return addresses of the calling thread into
// destination, walking out from the frame whose registers `frame` holds:
// frame 0 is the address that frame runs at (frame.Rip), and the innermost
// skip frames are left out. The walk changes `frame`. Returns how many
// addresses it wrote.
std::uint64_t capture_stack_frames(CONTEXT& frame, std::uint64_t* destination,
                                   std::uint64_t max_frames, std::uint64_t skip);

// Fills a buffer of size bytes with a zero-terminated frame dump of the walk
// above. Returns the number of slots written, terminator included, or 0 for
// a buffer too small for the terminator.
std::uint64_t fill_frame_dump(CONTEXT& frame, void* buffer, std::uint64_t size, std::uint64_t skip);

} // namespace quarn::stacktrace::impl

#endif
