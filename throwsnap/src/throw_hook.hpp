#ifndef QUARN_THROWSNAP_THROW_HOOK_HPP
#define QUARN_THROWSNAP_THROW_HOOK_HPP

#include <windows.h>

namespace quarn::stacktrace::impl {

// What the gate through which the system calls the hook keeps of the frame
// that called it: that frame's registers, which the hook's stack walk starts
// from, and the return address into it. Laid out as the gate stores them.
struct caller_registers {
    DWORD64 rbx, rbp, rsi, rdi, r12, r13, r14, r15;
    DWORD64 unused[2];
    DWORD64 return_address;
};

// Sees every exception raised in the process, on the raising thread, ahead
// of its frame-based handlers, and records the C++ throws in the thread's
// store, walking the stack from `caller` (a null return address records an
// empty trace). Always lets dispatch go on.
LONG throw_hook(EXCEPTION_POINTERS* pointers, const caller_registers& caller);

void install_throw_hook();

// When the library is unloaded while the process goes on, the removal waits
// until no thread runs the hook any more: the library's code is unmapped
// right after. At process exit the other threads are gone already, possibly
// stopped inside the hook, and nothing is waited for.
void remove_throw_hook(bool wait_for_callers);

} // namespace quarn::stacktrace::impl

#endif
