#include <quarn/throwsnap.h>

#include "thread_stores.hpp"

namespace impl = quarn::stacktrace::impl;

namespace {

// The entry of the exception the calling thread handles; null when it
// handles none or the exception has no entry.
const impl::thrown_entry* handled_entry()
{
    const impl::thread_trace_store* const store = impl::current_store();
    if (store == nullptr)
        return nullptr;
    const std::uint32_t index =
        impl::current_entry_index(*store, impl::find_handled_objects(store->gnu_in_use));
    return index < store->count ? &store->entries[index] : nullptr;
}

} // namespace

extern "C" const void* quarn_stacktrace_impl_current_exception_stacktrace(void)
{
    const impl::last_error_keeper keeper;
    const impl::thrown_entry* const entry = handled_entry();
    return entry != nullptr ? entry->dump : nullptr;
}

extern "C" const void* quarn_throwsnap_current_exception_rethrow_stacktrace(void)
{
    const impl::last_error_keeper keeper;
    const impl::thrown_entry* const entry = handled_entry();
    return entry != nullptr && entry->rethrown ? entry->rethrow_dump : nullptr;
}

extern "C" bool* quarn_stacktrace_impl_ref_capture_stacktraces_at_throw(void)
{
    // Only when no store can be made (no thread-local slot, or the heap is
    // exhausted) does the thread get this switch, which nothing reads: the
    // hook records only into stores.
    static bool switch_without_store = false;
    const impl::last_error_keeper keeper;
    impl::thread_trace_store* const store = impl::current_or_new_store();
    return store != nullptr ? &store->capture_stacktraces_at_throw : &switch_without_store;
}

extern "C" int quarn_throwsnap_register_cxa_get_globals(void* (*cxa_get_globals)(void))
{
    return impl::register_libcxx_runtime(cxa_get_globals) ? 1 : 0;
}

void quarn::stacktrace::impl::assert_no_pending_traces() {}
