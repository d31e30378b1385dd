#include "thread_stores.hpp"

#include "process_heap.hpp"

namespace quarn::stacktrace::impl {
namespace {

DWORD store_slot = TLS_OUT_OF_INDEXES;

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
    if (store_slot == TLS_OUT_OF_INDEXES)
        return nullptr;
    return static_cast<thread_trace_store*>(TlsGetValue(store_slot));
}

thread_trace_store* current_or_new_store()
{
    if (thread_trace_store* const store = current_store())
        return store;
    if (store_slot == TLS_OUT_OF_INDEXES)
        return nullptr;
    const HANDLE heap = process_heap();
    auto* const store = static_cast<thread_trace_store*>(
        heap_allocate(heap, HEAP_ZERO_MEMORY, sizeof(thread_trace_store)));
    if (store != nullptr && !TlsSetValue(store_slot, store)) {
        heap_free(heap, store);
        return nullptr;
    }
    return store;
}

void attach_thread_store()
{
    if (thread_trace_store* const store = current_or_new_store())
        init_trace_store(*store);
}

void detach_thread_store()
{
    thread_trace_store* const store = current_store();
    if (store == nullptr)
        return;
    release_trace_store(*store);
    TlsSetValue(store_slot, nullptr);
    heap_free(process_heap(), store);
}

} // namespace quarn::stacktrace::impl
