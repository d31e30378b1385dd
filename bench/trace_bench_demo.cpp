// The demo's throw for the trace-resolution benchmark, 20 frames deeper: the
// demo's pipeline under a recursion of this program's own frames.
#include "../examples/demo.hpp"

namespace {

[[gnu::noinline]] int descend(int depth)
{
    if (depth == 0)
        return start_pump(4);
    const int result = descend(depth - 1);
    asm volatile("" ::: "memory");
    return result + depth;
}

} // namespace

int bench_throw()
{
    return descend(20);
}
