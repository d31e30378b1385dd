#include <quarn/throwsnap.h>

#include "thread_stores.hpp"
#include "throw_origins.hpp"

#include <cstdint>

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

namespace {

// Whether a handler caught the object; then its type_info, for the kept
// origins, and the calling thread's latest entry of it, or null.
bool find_caught_object(const void* object, const void** type, const impl::thrown_entry** entry)
{
    if (object == nullptr || !impl::object_was_caught(object, type))
        return false;
    const impl::thread_trace_store* const store = impl::current_store();
    *entry = store != nullptr ? impl::latest_entry_of(*store, object) : nullptr;
    return true;
}

} // namespace

extern "C" int quarn_throwsnap_exception_object_stacktrace(const void* object, void* dump)
{
    const impl::last_error_keeper keeper;
    auto* const copy = static_cast<std::uint64_t*>(dump);
    if (copy == nullptr)
        return 0;
    copy[0] = 0;
    const void* type = nullptr;
    const impl::thrown_entry* entry = nullptr;
    if (!find_caught_object(object, &type, &entry))
        return 0;
    if (entry != nullptr && entry->dump != nullptr) {
        impl::copy_dump(entry->dump, copy);
        return 1;
    }
    return impl::copy_origin(object, type, copy) ? 1 : 0;
}

extern "C" int quarn_throwsnap_exception_object_rethrow_stacktrace(const void* object, void* dump)
{
    const impl::last_error_keeper keeper;
    auto* const copy = static_cast<std::uint64_t*>(dump);
    if (copy == nullptr)
        return 0;
    copy[0] = 0;
    const void* type = nullptr;
    const impl::thrown_entry* entry = nullptr;
    if (!find_caught_object(object, &type, &entry) || entry == nullptr || !entry->rethrown ||
        entry->rethrow_dump == nullptr)
        return 0;
    impl::copy_dump(entry->rethrow_dump, copy);
    return 1;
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
