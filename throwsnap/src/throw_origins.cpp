#include "throw_origins.hpp"

#include "process_heap.hpp"
#include "trace_store.hpp"

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace quarn::stacktrace::impl {
namespace {

struct kept_origin {
    // Only compared, never dereferenced; null for none. Written under the
    // lock, read without it by origin_kept().
    std::atomic<const void*> object;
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
// A bit of each kept object's address (a filter), so that most throws learn
// with one load that none of theirs is kept.
std::atomic<std::uint64_t> kept_address_bits{0};

std::uint64_t address_bit(const void* object)
{
    return std::uint64_t{1} << (reinterpret_cast<std::uintptr_t>(object) >> 4 & 63);
}

void set_origin(kept_origin& slot, const void* object, const void* type)
{
    slot.object.store(object, std::memory_order_relaxed);
    slot.type = type;
}

// Under the lock, after a change of the ring.
void update_address_bits()
{
    std::uint64_t bits = 0;
    for (const kept_origin& slot : origins)
        if (const void* const object = slot.object.load(std::memory_order_relaxed))
            bits |= address_bit(object);
    kept_address_bits.store(bits, std::memory_order_relaxed);
}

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
        set_origin(origins[next_origin], object, type);
        update_address_bits();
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
        if (origins[index].object.load(std::memory_order_relaxed) == object &&
            origins[index].type == type) {
            copy_dump(origin_dump(index), dump);
            found = true;
        }
    }
    ReleaseSRWLockShared(&origins_lock);
    return found;
}

bool origins_kept()
{
    return kept_address_bits.load(std::memory_order_relaxed) != 0;
}

bool origin_kept(const void* object)
{
    // An object being thrown for the first time on this thread is kept for
    // no other thread meanwhile: what the ring holds of its address was
    // written before, and is read without the lock that every throw would
    // otherwise take.
    if ((kept_address_bits.load(std::memory_order_relaxed) & address_bit(object)) == 0)
        return false;
    for (const kept_origin& slot : origins)
        if (slot.object.load(std::memory_order_relaxed) == object)
            return true;
    return false;
}

void forget_origins_of(const void* object)
{
    AcquireSRWLockExclusive(&origins_lock);
    for (kept_origin& slot : origins)
        if (slot.object.load(std::memory_order_relaxed) == object)
            set_origin(slot, nullptr, nullptr);
    update_address_bits();
    ReleaseSRWLockExclusive(&origins_lock);
}

void release_origins()
{
    AcquireSRWLockExclusive(&origins_lock);
    heap_free(process_heap(), origin_dumps);
    origin_dumps = nullptr;
    for (kept_origin& slot : origins)
        set_origin(slot, nullptr, nullptr);
    next_origin = 0;
    kept_address_bits.store(0, std::memory_order_relaxed);
    ReleaseSRWLockExclusive(&origins_lock);
}

} // namespace quarn::stacktrace::impl
