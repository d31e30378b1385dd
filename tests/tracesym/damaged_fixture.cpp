// A DLL whose debug information the build damages in copies, as a truncated
// download, a disk error or a hostile file would: a member function defined
// apart from its class, whose entry refers to its declaration
// (DW_AT_specification), and a function that calls it.
struct damaged_holder {
    __declspec(dllexport) static int leaf(int value);
};

[[gnu::noinline]] int damaged_holder::leaf(int value)
{
    asm volatile("");
    return value * 3;
}

extern "C" [[gnu::noinline]] __declspec(dllexport) int damaged_call(int value)
{
    const int result = damaged_holder::leaf(value) + 1;
    asm volatile("");
    return result;
}
