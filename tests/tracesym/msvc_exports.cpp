// An MSVC-ABI DLL without debug information whose exports keep their
// decorated names, built by clang for the MSVC target.
#include "long_identifier.hpp"

volatile int sink;

__declspec(dllexport) int answer(int value)
{
    sink = value;
    return sink * 2;
}

// Undecorated, a name longer than 1,024 characters.
__declspec(dllexport) int LONG_IDENTIFIER(exported)(int value)
{
    sink = value;
    return sink * 2;
}

namespace app {

struct gauge {
    __declspec(dllexport) int level(int scale) const;
    int raw;
};

int gauge::level(int scale) const
{
    sink = raw;
    return sink * scale;
}

} // namespace app
