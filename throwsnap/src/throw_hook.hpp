#ifndef QUARN_THROWSNAP_THROW_HOOK_HPP
#define QUARN_THROWSNAP_THROW_HOOK_HPP

#include <windows.h>

namespace quarn::stacktrace::impl {

// Sees every exception raised in the process, on the raising thread, ahead
// of its frame-based handlers, and records the C++ throws in the thread's
// store. Always lets dispatch go on.
LONG WINAPI throw_hook(EXCEPTION_POINTERS* pointers);

void install_throw_hook();
void remove_throw_hook();

} // namespace quarn::stacktrace::impl

#endif
