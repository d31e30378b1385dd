// What the MSVC-ABI test programs share. clang builds them for the MSVC
// target without any C or C++ library headers, so the few functions they
// need are declared here. Each program is one source file.
#ifndef QUARN_TESTS_MSVC_TEST_HPP
#define QUARN_TESTS_MSVC_TEST_HPP

extern "C" int __cdecl printf(const char* format, ...);

#include "type_info_vtable.hpp"

namespace {

int failures = 0;

[[maybe_unused]] void check(bool ok, const char* what, const char* file, int line)
{
    if (!ok) {
        ++failures;
        printf("%s:%d: check failed: %s\n", file, line, what);
    }
}

#define CHECK(condition) check((condition), #condition, __FILE__, __LINE__)

} // namespace

#endif
