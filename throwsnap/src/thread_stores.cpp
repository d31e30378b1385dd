#include "thread_stores.hpp"

#include "process_heap.hpp"

#include <atomic>
#include <new>

namespace quarn::stacktrace::impl {
namespace {

DWORD store_slot = TLS_OUT_OF_INDEXES;

// Every store made is on one list, so that the unload finds those of the
// threads still running. A store whose thread ended is free for the next
// thread that needs one, so the list grows only with the number of threads
// running at once. Stores are added from any thread (the recording switch
// makes one), so the list is only ever pushed to, without a lock, and only
// the unload takes stores off it.
struct listed_store {
    thread_trace_store store;
    std::atomic<bool> in_use;
    listed_store* next; // set before the store is listed, never changed
};

std::atomic<listed_store*> all_stores{nullptr};

listed_store* current_listed_store()
{
    if (store_slot == TLS_OUT_OF_INDEXES)
        return nullptr;
    return static_cast<listed_store*>(TlsGetValue(store_slot));
}

listed_store* free_or_new_store(HANDLE heap)
{
    for (listed_store* listed = all_stores.load(std::memory_order_acquire); listed != nullptr;
         listed = listed->next) {
        bool in_use = false;
        if (listed->in_use.compare_exchange_strong(in_use, true, std::memory_order_acquire))
            return listed;
    }
    void* const memory = heap_allocate(heap, HEAP_ZERO_MEMORY, sizeof(listed_store));
    if (memory == nullptr)
        return nullptr;
    auto* const listed = new (memory) listed_store{{}, {true}, nullptr};
    listed->next = all_stores.load(std::memory_order_relaxed);
    while (!all_stores.compare_exchange_weak(listed->next, listed, std::memory_order_release,
                                             std::memory_order_relaxed)) {
    }
    return listed;
}

} // namespace

// Without a slot (TlsAlloc failed) no thread has a store and nothing is
// recorded.
void open_store_slot()
{
    store_slot = TlsAlloc();
}

void close_store_slot()
{
    TlsFree(store_slot);
    store_slot = TLS_OUT_OF_INDEXES;
}

thread_trace_store* current_store()
{
    listed_store* const listed = current_listed_store();
    return listed != nullptr ? &listed->store : nullptr;
}

thread_trace_store* current_or_new_store()
{
    if (thread_trace_store* const store = current_store())
        return store;
    if (store_slot == TLS_OUT_OF_INDEXES)
        return nullptr;
    listed_store* const listed = free_or_new_store(process_heap());
    if (listed == nullptr)
        return nullptr;
    if (!TlsSetValue(store_slot, listed)) {
        listed->in_use.store(false, std::memory_order_release);
        return nullptr;
    }
    return &listed->store;
}

void attach_thread_store()
{
    if (thread_trace_store* const store = current_or_new_store())
        init_trace_store(*store);
}

void detach_thread_store()
{
    listed_store* const listed = current_listed_store();
    if (listed == nullptr)
        return;
    release_trace_store(listed->store);
    TlsSetValue(store_slot, nullptr);
    listed->in_use.store(false, std::memory_order_release);
}

void release_every_store()
{
    const HANDLE heap = process_heap();
    listed_store* listed = all_stores.exchange(nullptr, std::memory_order_acquire);
    while (listed != nullptr) {
        listed_store* const next = listed->next;
        if (listed->in_use.load(std::memory_order_acquire))
            release_trace_store(listed->store);
        heap_free(heap, listed);
        listed = next;
    }
}

} // namespace quarn::stacktrace::impl
