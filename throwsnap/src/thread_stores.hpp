#ifndef QUARN_THROWSNAP_THREAD_STORES_HPP
#define QUARN_THROWSNAP_THREAD_STORES_HPP

#include "last_error.hpp"
#include "trace_store.hpp"

// Each thread's trace store, reached through a system thread-local slot and
// allocated from the process heap. The compiler's thread_local cannot serve:
// g++ emulates it here, allocating through the C run-time on first use, and
// the hook needs the store inside exception dispatch. A thread that has no
// store, such as one that was running before the library was loaded, reads
// as recording off.
namespace quarn::stacktrace::impl {

// At load and unload of the library.
void open_store_slot();
void close_store_slot();

// The calling thread's store, or null when it has none.
thread_trace_store* current_store();

// The calling thread's store, made all zero (recording off) when it has
// none; null only when none can be made.
thread_trace_store* current_or_new_store();

// At the calling thread's start and end.
void attach_thread_store();
void detach_thread_store();

// At an unload of the library while the process goes on: the stores of the
// threads that are still running are released and freed as well.
void release_every_store();

// Reading a thread-local slot resets the thread's last error, which the
// program may still be about to read: every entry point keeps it.
using shared::last_error_keeper;

} // namespace quarn::stacktrace::impl

#endif
