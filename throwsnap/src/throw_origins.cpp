#include "throw_origins.hpp"

#include "process_heap.hpp"
#include "trace_store.hpp"

#include <windows.h>

namespace quarn::stacktrace::impl {
namespace {

struct kept_origin {
    const void* object; // only compared, never dereferenced; null for none
    const void* type;
};

// A ring, newest at next - 1, whose dumps are frame_dump_bytes each of one
// block from the process heap, allocated at the first throw: after it, no
// throw allocates for them. The lock is the system's, which allocates
// nothing and can be taken inside exception dispatch.
SRWLOCK origins_lock = SRWLOCK_INIT;
kept_origin origins[kept_origins];
std::uint64_t* origin_dumps = nullptr;
int next_origin = 0;

std::uint64_t* origin_dump(int index)
{
    return origin_dumps + index * (frame_dump_bytes / sizeof(std::uint64_t));
}

} // namespace

void keep_origin(const void* object, const void* type, const std::uint64_t* dump)
{
    AcquireSRWLockExclusive(&origins_lock);
    if (origin_dumps == nullptr)
        origin_dumps = static_cast<std::uint64_t*>(
            heap_allocate(process_heap(), 0, kept_origins * frame_dump_bytes));
    if (origin_dumps != nullptr) {
        origins[next_origin] = kept_origin{object, type};
        copy_dump(dump, origin_dump(next_origin));
        next_origin = (next_origin + 1) % kept_origins;
    }
    ReleaseSRWLockExclusive(&origins_lock);
}

bool copy_origin(const void* object, const void* type, std::uint64_t* dump)
{
    bool found = false;
    AcquireSRWLockShared(&origins_lock);
    for (int age = 1; age <= kept_origins && !found; ++age) {
        const int index = (next_origin - age + kept_origins) % kept_origins;
        if (origins[index].object == object && origins[index].type == type) {
            copy_dump(origin_dump(index), dump);
            found = true;
        }
    }
    ReleaseSRWLockShared(&origins_lock);
    return found;
}

bool origin_kept(const void* object)
{
    bool kept = false;
    AcquireSRWLockShared(&origins_lock);
    for (const kept_origin& slot : origins)
        kept = kept || slot.object == object;
    ReleaseSRWLockShared(&origins_lock);
    return kept;
}

void forget_origins_of(const void* object)
{
    AcquireSRWLockExclusive(&origins_lock);
    for (kept_origin& slot : origins)
        if (slot.object == object)
            slot = kept_origin{};
    ReleaseSRWLockExclusive(&origins_lock);
}

void release_origins()
{
    AcquireSRWLockExclusive(&origins_lock);
    heap_free(process_heap(), origin_dumps);
    origin_dumps = nullptr;
    for (kept_origin& slot : origins)
        slot = kept_origin{};
    next_origin = 0;
    ReleaseSRWLockExclusive(&origins_lock);
}

} // namespace quarn::stacktrace::impl
