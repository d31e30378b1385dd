// A DLL of the tests built twice (SWAP_VERSION 1 and 2) without a time
// stamp: two images of the same size and time stamp whose code differs, for
// a file replaced on disk after its module was loaded.
#include <stdexcept>

extern "C" {

#if SWAP_VERSION == 2
// Lies where the first build has swap_leaf.
[[gnu::noinline]] int zzz_not_this_leaf(int value)
{
    return value * 7 + 3;
}
#endif

[[gnu::noinline]] __declspec(dllexport) int swap_leaf(int value)
{
    if (value > 0)
        throw std::runtime_error("from the swap fixture");
    return value;
}

[[gnu::noinline]] __declspec(dllexport) int swap_call(int value)
{
#if SWAP_VERSION == 2
    return zzz_not_this_leaf(value) + swap_leaf(value);
#else
    return swap_leaf(value) + 1;
#endif
}
}
