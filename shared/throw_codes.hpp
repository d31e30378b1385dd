// The exception codes with which the C++ run-times raise a throw through the
// system: what the throw hook records and the crash handler reports as an
// exception that nothing caught rather than a fault.
#ifndef QUARN_SHARED_THROW_CODES_HPP
#define QUARN_SHARED_THROW_CODES_HPP

#include <windows.h>

namespace quarn::shared {

// The MSVC ABI's.
constexpr DWORD msvc_throw_code = 0xE06D7363;

// libstdc++'s and libc++abi's, with the _Unwind_Exception as the only
// parameter; the unwinders' cleanups during unwinding use another code.
constexpr DWORD gnu_throw_code = 0x20474343;

} // namespace quarn::shared

#endif
