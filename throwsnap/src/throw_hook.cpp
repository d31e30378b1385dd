#include "throw_hook.hpp"

#include "frame_capture.hpp"
#include "thread_stores.hpp"

namespace quarn::stacktrace::impl {
namespace {

PVOID throw_hook_handle = nullptr;

// Counted out from fill_frame_dump: it, write_frame_dump where that has a
// frame, this hook and the innermost frames of the system's dispatch that
// called it are left out. So the debug configuration's dumps keep one more
// dispatch frame than the release configuration's.
constexpr std::uint64_t hook_skip = 4;

} // namespace

LONG WINAPI throw_hook(EXCEPTION_POINTERS* pointers)
{
    const last_error_keeper keeper;
    thread_trace_store* const store = current_store();
    if (store == nullptr || !store->capture_stacktraces_at_throw)
        return EXCEPTION_CONTINUE_SEARCH;
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    const throw_abi abi = cpp_throw_abi(record);
    if (abi == throw_abi::none)
        return EXCEPTION_CONTINUE_SEARCH;
    if (abi == throw_abi::gnu)
        store->libstdcxx_in_use = true;

    const handled_objects handled = find_handled_objects(store->libstdcxx_in_use);
    const void* const thrown = thrown_object(record, abi);
    if (is_rethrow_or_current(thrown, handled))
        return EXCEPTION_CONTINUE_SEARCH;
    if (std::uint64_t* const dump = claim_entry(*store, thrown, handled))
        write_frame_dump(hook_skip, dump, frame_dump_bytes);
    return EXCEPTION_CONTINUE_SEARCH;
}

void install_throw_hook()
{
    throw_hook_handle = AddVectoredExceptionHandler(1, throw_hook);
}

void remove_throw_hook()
{
    RemoveVectoredExceptionHandler(throw_hook_handle);
}

} // namespace quarn::stacktrace::impl
