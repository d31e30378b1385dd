#ifndef QUARN_THROWSNAP_TRACE_STORE_HPP
#define QUARN_THROWSNAP_TRACE_STORE_HPP

#include "cpp_exceptions.hpp"

#include <quarn/throwsnap.h>

#include <cstdint>

namespace quarn::stacktrace::impl {

inline constexpr std::uint64_t frame_dump_bytes = QUARN_THROWSNAP_FRAME_DUMP_BYTES;
// The addresses and the 0 slot that ends them fill the dump exactly.
static_assert((QUARN_THROWSNAP_FRAME_DUMP_ADDRESSES + 1) * sizeof(std::uint64_t) ==
              QUARN_THROWSNAP_FRAME_DUMP_BYTES);

struct thrown_entry {
    std::uint64_t thrown_object; // only compared, never dereferenced; 0 for none
    std::uint64_t* dump;         // frame_dump_bytes from the process heap, or null
    // How many other exceptions of the thread were in flight at the throw.
    // While this one is in flight too, at least one more than that are.
    std::uint32_t in_flight_at_throw;
    // The dump of the latest rethrow of the exception (`throw;`, or
    // std::rethrow_exception), from the process heap once there was one;
    // meaningful only while rethrown is set, as a later entry of the slot
    // reuses it.
    bool rethrown;
    std::uint64_t* rethrow_dump;
};

// One thread's records, a stack that follows the nesting of the exceptions
// it handles: entry i + 1 was thrown while the exception of entry i was
// being handled, or while it was being unwound. All zero is a valid store
// with recording off.
struct thread_trace_store {
    bool capture_stacktraces_at_throw;
    // Each set once a throw of that run-time (g++ code, or code with
    // libc++) passed the hook on this thread. Only then can the run-time be
    // handling an exception of an entry, and only then is it asked:
    // libstdc++'s per-thread state lives in emulated thread-local storage,
    // which allocates through the C run-time when a thread first touches it.
    gnu_runtimes_in_use gnu_in_use;
    std::uint32_t count;
    thrown_entry* entries;
};

// Copies a dump's addresses and the 0 slot that ends them.
void copy_dump(const std::uint64_t* from, std::uint64_t* to);

void init_trace_store(thread_trace_store& store);

// Frees every dump and the entries and leaves the store all zero, so that
// nothing more is recorded on it.
void release_trace_store(thread_trace_store& store);

// The index of the highest entry whose object is being handled, or count.
std::uint32_t current_entry_index(const thread_trace_store& store, const handled_objects& handled);

// A null object is an MSVC `throw;`; a g++ `throw;` and
// std::rethrow_exception of the handled exception throw the handled object.
inline bool is_rethrow_or_current(const void* thrown, const handled_objects& handled)
{
    return thrown == nullptr || handled.contains(thrown);
}

// Gives a throw of the object its entry: one above the highest entry whose
// exception is being handled or is still in flight (in_flight counts those
// of the thread's other exceptions), or the bottom one when there is none.
// Returns the dump to fill, or null when the throw cannot be recorded or has
// no dump.
std::uint64_t* claim_entry(thread_trace_store& store, const void* thrown,
                           const handled_objects& handled, std::uint32_t in_flight);

// The rethrow dump of entry index, which becomes rethrown; null when the
// entry has none and none can be had.
std::uint64_t* claim_rethrow_dump(thread_trace_store& store, std::uint32_t index);

// Whether an entry names the object.
bool holds_object(const thread_trace_store& store, const void* object);

// The highest entry that names the object, or null.
const thrown_entry* latest_entry_of(const thread_trace_store& store, const void* object);

// Makes every entry of the object name none, for a throw of it that is not
// recorded: whatever lay at its address before is gone.
void forget_object(thread_trace_store& store, const void* object);

} // namespace quarn::stacktrace::impl

#endif
