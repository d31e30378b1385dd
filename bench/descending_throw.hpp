// The throw that the throw benchmark times, the same in its own g++ code and
// in the DLL that zig builds with libc++, so that their rows compare.
#ifndef QUARN_BENCH_DESCENDING_THROW_HPP
#define QUARN_BENCH_DESCENDING_THROW_HPP

namespace quarn_bench {

struct small_error {
    int code;
};

// Each level keeps a frame of its own: the volatile local and the use of the
// result after the call rule out a tail call or a loop.
__attribute__((noinline)) inline int descend_and_throw(int depth)
{
    volatile int level = depth;
    if (depth <= 1)
        throw small_error{level};
    return descend_and_throw(depth - 1) + level;
}

} // namespace quarn_bench

#endif
