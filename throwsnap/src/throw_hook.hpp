#ifndef QUARN_THROWSNAP_THROW_HOOK_HPP
#define QUARN_THROWSNAP_THROW_HOOK_HPP

#include <windows.h>

namespace quarn::stacktrace::impl {

// Sees every exception raised in the process, on the raising thread, ahead
// of its frame-based handlers, and records the C++ throws in the thread's
// store. Always lets dispatch go on.
LONG WINAPI throw_hook(EXCEPTION_POINTERS* pointers);

void install_throw_hook();

// When the library is unloaded while the process goes on, the removal waits
// until no thread runs the hook any more: the library's code is unmapped
// right after. At process exit the other threads are gone already, possibly
// stopped inside the hook, and nothing is waited for.
void remove_throw_hook(bool wait_for_callers);

} // namespace quarn::stacktrace::impl

#endif
