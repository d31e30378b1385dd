#include "cpp_exceptions.hpp"
#include "dll_notifications.hpp"
#include "export_table.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace quarn::stacktrace::impl {
namespace {

// MSVC programs catch through vcruntime140 (vcruntime140d when built for
// debugging); Wine's vcruntime140 forwards to ucrtbase, which keeps the
// record.
constexpr const wchar_t* runtime_names[] = {L"vcruntime140.dll", L"vcruntime140d.dll",
                                            L"ucrtbase.dll"};
constexpr std::size_t runtime_count = std::size(runtime_names);
// One handled object per MSVC run-time, one for libstdc++ and one per copy
// of libc++abi.
static_assert(runtime_count + 1 + max_libcxx_runtimes <= handled_objects::max_size);

// `__current_exception` yields the address of the thread's pointer to the
// record of the exception it handles; `__processing_throw` the address of
// the thread's count of exceptions that are being unwound.
using current_exception_function = void** (*)();
using processing_throw_function = int* (*)();

// Written under the loader's lock, read by the hook on any thread.
struct runtime_functions {
    std::atomic<current_exception_function> current_exception;
    std::atomic<processing_throw_function> processing_throw;
};
runtime_functions runtimes[runtime_count];
PVOID notification_cookie = nullptr;

bool is_runtime_name(const UNICODE_STRING& name, const wchar_t* runtime_name)
{
    return CompareStringOrdinal(name.Buffer, name.Length / sizeof(wchar_t), runtime_name, -1,
                                TRUE) == CSTR_EQUAL;
}

void follow_runtime(runtime_functions& runtime, HMODULE module)
{
    // The export table needs no lock. A forwarded export is left out: the
    // run-time it forwards to is followed on its own.
    const shared::export_table exports(module);
    const auto exported = [&exports](const char* name) {
        return const_cast<void*>(exports.find(name));
    };
    runtime.current_exception.store(
        reinterpret_cast<current_exception_function>(exported("__current_exception")),
        std::memory_order_release);
    runtime.processing_throw.store(
        reinterpret_cast<processing_throw_function>(exported("__processing_throw")),
        std::memory_order_release);
}

VOID NTAPI follow_runtime_modules(ULONG reason, const shared::dll_notification_data* data, PVOID)
{
    if (reason == shared::dll_unloaded)
        forget_libcxx_runtimes_in(data->dll_base, data->size_of_image);
    for (std::size_t i = 0; i < runtime_count; ++i)
        if (is_runtime_name(*data->base_dll_name, runtime_names[i]))
            follow_runtime(runtimes[i], reason == shared::dll_loaded
                                            ? static_cast<HMODULE>(data->dll_base)
                                            : nullptr);
}

} // namespace

void start_watching_msvc_runtimes()
{
    LdrRegisterDllNotification(0, follow_runtime_modules, nullptr, &notification_cookie);
    for (std::size_t i = 0; i < runtime_count; ++i)
        follow_runtime(runtimes[i], GetModuleHandleW(runtime_names[i]));
}

void stop_watching_msvc_runtimes()
{
    LdrUnregisterDllNotification(notification_cookie);
    for (runtime_functions& runtime : runtimes)
        follow_runtime(runtime, nullptr);
}

void add_msvc_handled_objects(handled_objects& handled)
{
    for (const runtime_functions& runtime : runtimes)
        if (const current_exception_function current_exception =
                runtime.current_exception.load(std::memory_order_acquire)) {
            const auto* const record = static_cast<const EXCEPTION_RECORD*>(*current_exception());
            if (record != nullptr)
                handled.add(reinterpret_cast<const void*>(record->ExceptionInformation[1]));
        }
}

std::uint32_t msvc_exceptions_in_flight()
{
    std::uint32_t count = 0;
    for (const runtime_functions& runtime : runtimes)
        if (const processing_throw_function processing_throw =
                runtime.processing_throw.load(std::memory_order_acquire))
            count += static_cast<std::uint32_t>(std::max(*processing_throw(), 0));
    return count;
}

} // namespace quarn::stacktrace::impl
