/*
 * Keeps one thread's stack of thrown exceptions and the process-heap buffers for their throw and
 * rethrow dumps. A throw claims a slot through claim_entry, which drops the entries above it and
 * returns a buffer for the caller to fill; a rethrow gets its buffer from claim_rethrow_dump by
 * entry index. The lookups scan the same array, mostly from the top down, so the innermost
 * exception wins. Nothing here locks, so a store relies on being used by its own thread.
 */
#include "trace_store.hpp"

#include "process_heap.hpp"

#include <cstring>

namespace quarn::stacktrace::impl {
namespace {

// Added entries arrive zeroed, so their dump pointers start out null and claim_entry can tell a
// fresh slot from a reused one.
thrown_entry* resize_entries(HANDLE heap, thrown_entry* entries, std::uint32_t size)
{
    const SIZE_T bytes = SIZE_T{size} * sizeof(thrown_entry);
    void* const resized = entries != nullptr
                              ? heap_reallocate(heap, HEAP_ZERO_MEMORY, entries, bytes)
                              : heap_allocate(heap, HEAP_ZERO_MEMORY, bytes);
    return static_cast<thrown_entry*>(resized);
}

// Nulling the pointers lets the slot be claimed again without reusing or freeing a released
// buffer.
void free_dumps(HANDLE heap, thrown_entry& entry)
{
    heap_free(heap, entry.dump);
    heap_free(heap, entry.rethrow_dump);
    entry.dump = nullptr;
    entry.rethrow_dump = nullptr;
    entry.rethrown = false;
}

} // namespace

void copy_dump(const std::uint64_t* from, std::uint64_t* to)
{
    // The bound comes first, so a full dump is never read past its last address; the target needs
    // room for one slot more than that.
    std::size_t count = 0;
    while (count < QUARN_THROWSNAP_FRAME_DUMP_ADDRESSES && from[count] != 0)
        ++count;
    std::memcpy(to, from, count * sizeof(std::uint64_t));
    to[count] = 0;
}

// Overwrites the store without freeing anything, so it must not own entries yet.
void init_trace_store(thread_trace_store& store)
{
    store = thread_trace_store{};
    store.capture_stacktraces_at_throw = true;
}

void release_trace_store(thread_trace_store& store)
{
    const HANDLE heap = process_heap();
    // The dumps go first, because the only pointers to them lie in the array freed next.
    for (std::uint32_t i = 0; i < store.count; ++i)
        free_dumps(heap, store.entries[i]);
    heap_free(heap, store.entries);
    store = thread_trace_store{};
}

std::uint32_t current_entry_index(const thread_trace_store& store, const handled_objects& handled)
{
    if (handled.empty())
        return store.count;
    for (std::uint32_t i = store.count; i-- > 0;)
        if (handled.contains(reinterpret_cast<const void*>(store.entries[i].thrown_object)))
            return i;
    return store.count;
}

bool holds_object(const thread_trace_store& store, const void* object)
{
    for (std::uint32_t i = 0; i < store.count; ++i)
        if (store.entries[i].thrown_object == reinterpret_cast<std::uint64_t>(object))
            return true;
    return false;
}

// The pointer lasts only until the next claim_entry or release, either of which may move or free
// the array.
const thrown_entry* latest_entry_of(const thread_trace_store& store, const void* object)
{
    for (std::uint32_t i = store.count; i-- > 0;)
        if (store.entries[i].thrown_object == reinterpret_cast<std::uint64_t>(object))
            return &store.entries[i];
    return nullptr;
}

void forget_object(thread_trace_store& store, const void* object)
{
    // Entries stay in place with their dumps and in-flight counts, so indexes and nesting are
    // unchanged.
    for (std::uint32_t i = 0; i < store.count; ++i)
        if (store.entries[i].thrown_object == reinterpret_cast<std::uint64_t>(object))
            store.entries[i].thrown_object = 0;
}

// The index must be below count, so a caller has to rule out the "none" result of
// current_entry_index first. A new buffer is uninitialised until the caller fills it.
std::uint64_t* claim_rethrow_dump(thread_trace_store& store, std::uint32_t index)
{
    thrown_entry& entry = store.entries[index];
    if (entry.rethrow_dump == nullptr)
        entry.rethrow_dump =
            static_cast<std::uint64_t*>(heap_allocate(process_heap(), 0, frame_dump_bytes));
    entry.rethrown = entry.rethrow_dump != nullptr;
    return entry.rethrow_dump;
}

std::uint64_t* claim_entry(thread_trace_store& store, const void* thrown,
                           const handled_objects& handled, std::uint32_t in_flight)
{
    const HANDLE heap = process_heap();
    // Exceptions in flight nest: while one is, every exception that was in
    // flight at its throw still is. So an entry that counted as many as are
    // in flight now, or more, was caught since; one that counted fewer is
    // kept as in flight.
    std::uint32_t slot = 0;
    // With stored counts 0 and 1 and nothing handled, in_flight 2 gives slot 2, in_flight 1 reuses
    // slot 1, and in_flight 0 reuses slot 0 and drops entry 1.
    for (std::uint32_t i = store.count; i-- > 0;) {
        const thrown_entry& entry = store.entries[i];
        if (entry.in_flight_at_throw < in_flight ||
            handled.contains(reinterpret_cast<const void*>(entry.thrown_object))) {
            slot = i + 1;
            break;
        }
    }
    const std::uint32_t size = slot + 1;
    // This must precede the resize, which may cut these entries off and lose their pointers. The
    // slot's own dumps are kept for reuse.
    for (std::uint32_t j = size; j < store.count; ++j)
        free_dumps(heap, store.entries[j]);

    thrown_entry* const entries = resize_entries(heap, store.entries, size);
    if (entries == nullptr) {
        // A store that would have grown stays as it was. One that would have
        // shrunk keeps its array but gives up the slot and everything above,
        // so that every entry from count on has no dump.
        if (size <= store.count) {
            store.count = slot;
            free_dumps(heap, store.entries[slot]);
        }
        return nullptr;
    }

    store.count = size;
    store.entries = entries;
    thrown_entry& entry = entries[slot];
    entry.thrown_object = reinterpret_cast<std::uint64_t>(thrown);
    entry.in_flight_at_throw = in_flight;
    entry.rethrown = false;
    // If this allocation fails, the entry still counts and names the object, but has no dump; a
    // later claim of the slot tries again.
    if (entry.dump == nullptr)
        entry.dump = static_cast<std::uint64_t*>(heap_allocate(heap, 0, frame_dump_bytes));
    return entry.dump;
}

} // namespace quarn::stacktrace::impl
