// An MSVC-ABI DLL whose function throws, for a g++ program that never
// catches it (mixed_probe.cpp).
#include "msvc_test.hpp"

extern "C" __declspec(dllexport) __attribute__((noinline)) void msvc_dll_throw()
{
    throw 42; // line:dll-throw
}
