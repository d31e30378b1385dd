#include "cpp_exceptions.hpp"

#include <winternl.h>

#include <atomic>
#include <iterator>

// The loader's notification interface, exported by ntdll.
namespace {

struct dll_notification_data {
    ULONG flags;
    const UNICODE_STRING* full_dll_name;
    const UNICODE_STRING* base_dll_name;
    PVOID dll_base;
    ULONG size_of_image;
};

using dll_notification_function = VOID(NTAPI*)(ULONG reason, const dll_notification_data* data,
                                               PVOID context);

constexpr ULONG dll_loaded = 1;
constexpr ULONG dll_unloaded = 2;

} // namespace

extern "C" __declspec(dllimport) NTSTATUS NTAPI
    LdrRegisterDllNotification(ULONG flags, dll_notification_function notification, PVOID context,
                               PVOID* cookie);
extern "C" __declspec(dllimport) NTSTATUS NTAPI LdrUnregisterDllNotification(PVOID cookie);

namespace quarn::stacktrace::impl {
namespace {

// MSVC programs catch through vcruntime140 (vcruntime140d when built for
// debugging); Wine's vcruntime140 forwards to ucrtbase, which keeps the
// record.
constexpr const wchar_t* runtime_names[] = {L"vcruntime140.dll", L"vcruntime140d.dll",
                                            L"ucrtbase.dll"};
constexpr std::size_t runtime_count = std::size(runtime_names);

// Written under the loader's lock, read by the hook on any thread.
std::atomic<HMODULE> runtime_modules[runtime_count];
PVOID notification_cookie = nullptr;

bool is_runtime_name(const UNICODE_STRING& name, const wchar_t* runtime_name)
{
    return CompareStringOrdinal(name.Buffer, name.Length / sizeof(wchar_t), runtime_name, -1,
                                TRUE) == CSTR_EQUAL;
}

VOID NTAPI follow_runtime_modules(ULONG reason, const dll_notification_data* data, PVOID)
{
    const auto module = static_cast<HMODULE>(data->dll_base);
    for (std::size_t i = 0; i < runtime_count; ++i) {
        if (!is_runtime_name(*data->base_dll_name, runtime_names[i]))
            continue;
        if (reason == dll_loaded)
            runtime_modules[i].store(module, std::memory_order_release);
        else if (reason == dll_unloaded &&
                 runtime_modules[i].load(std::memory_order_relaxed) == module)
            runtime_modules[i].store(nullptr, std::memory_order_release);
    }
}

using current_exception_function = void** (*)();

// `__current_exception` yields the address of the thread's pointer to the
// record of the exception it handles.
const void* msvc_handled_object(HMODULE module)
{
    const auto current_exception = reinterpret_cast<current_exception_function>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "__current_exception")));
    if (current_exception == nullptr)
        return nullptr;
    const auto* const record = static_cast<const EXCEPTION_RECORD*>(*current_exception());
    return record == nullptr ? nullptr
                             : reinterpret_cast<const void*>(record->ExceptionInformation[1]);
}

} // namespace

void start_watching_msvc_runtimes()
{
    LdrRegisterDllNotification(0, follow_runtime_modules, nullptr, &notification_cookie);
    for (std::size_t i = 0; i < runtime_count; ++i)
        runtime_modules[i].store(GetModuleHandleW(runtime_names[i]), std::memory_order_release);
}

void stop_watching_msvc_runtimes()
{
    LdrUnregisterDllNotification(notification_cookie);
    for (std::atomic<HMODULE>& module : runtime_modules)
        module.store(nullptr, std::memory_order_release);
}

void add_msvc_handled_objects(handled_objects& handled)
{
    for (const std::atomic<HMODULE>& module : runtime_modules)
        if (const HMODULE loaded = module.load(std::memory_order_acquire))
            handled.add(msvc_handled_object(loaded));
}

} // namespace quarn::stacktrace::impl
