// A DLL of the tests built twice (SWAP_VERSION 1 and 2) without a time
// stamp, whose code is the same once relocated: the second build renames
// the leaf and moves its lines, as a rebuild does, and prefers another base,
// so that the one absolute address in the code differs in the files.
#include <stdexcept>

#define SWAP_TEXT(name) #name
#define SWAP_NAME(name) SWAP_TEXT(name)

extern "C" {

#if SWAP_VERSION == 2
#define SWAP_LEAF zzz_not_this_leaf
[[gnu::noinline]] __declspec(dllexport) int zzz_not_this_leaf(int value)
{
    if (value > 0)
        throw std::runtime_error("from the swap fixture");
    return value;
}
#else
#define SWAP_LEAF swap_leaf
[[gnu::noinline]] __declspec(dllexport) int swap_leaf(int value)
{
    if (value > 0)
        throw std::runtime_error("from the swap fixture");
    return value;
}
#endif

[[gnu::noinline]] __declspec(dllexport) int swap_call(int value)
{
    int (*leaf)(int) = nullptr;
    asm("movabsq $" SWAP_NAME(SWAP_LEAF) ", %0" : "=r"(leaf));
    return leaf(value) + 1;
}
}
