// A DLL of the tests, linked to prefer the base the test program already
// occupies, so that it is always loaded elsewhere. Built twice with different
// names (FIXTURE_NAME) for the tests of the module cache, and once more
// without debug information for the export table.
#include <stdexcept>

#define FIXTURE_JOIN2(a, b) a##_##b
#define FIXTURE_JOIN(a, b) FIXTURE_JOIN2(a, b)
#define FIXTURE_FUNCTION(name) FIXTURE_JOIN(FIXTURE_NAME, name)

extern "C" {

[[gnu::noinline]] int FIXTURE_FUNCTION(leaf)(int value)
{
    if (value > 0)
        throw std::runtime_error("from the fixture");
    return value;
}

[[gnu::noinline]] __declspec(dllexport) int FIXTURE_FUNCTION(call)(int value)
{
    return FIXTURE_FUNCTION(leaf)(value) + 1;
}

// A C name that reads as a mangled type name too: "Ss" is std::string.
[[gnu::noinline]] __declspec(dllexport) int Ss(int value)
{
    return FIXTURE_FUNCTION(call)(value) - 1;
}
}

// Exported under its mangled name.
[[gnu::noinline]] __declspec(dllexport) int FIXTURE_FUNCTION(scaled)(int value)
{
    return FIXTURE_FUNCTION(call)(value) * 3;
}

// A hand-written routine, exported: DWARF names no function for it, and its
// symbol in the COFF table is no function symbol.
asm(".text\n"
    ".globl hand_written\n"
    "hand_written:\n"
    "    mov %ecx, %eax\n"
    "    add $1, %eax\n"
    "    nop\n"
    "    nop\n"
    "    nop\n"
    "    ret\n"
    ".section .drectve\n"
    ".ascii \" -export:hand_written\"\n"
    ".text\n");
