// The loader's notice of each module it loads and unloads, as documented for
// ntdll's LdrRegisterDllNotification. The notification runs under the
// loader's lock, for an unload before the module's memory is released.
#ifndef QUARN_SHARED_DLL_NOTIFICATIONS_HPP
#define QUARN_SHARED_DLL_NOTIFICATIONS_HPP

#include <windows.h>
#include <winternl.h>

namespace quarn::shared {

// LDR_DLL_NOTIFICATION_DATA: the same for a load and an unload.
struct dll_notification_data {
    ULONG flags;
    const UNICODE_STRING* full_dll_name;
    const UNICODE_STRING* base_dll_name;
    PVOID dll_base;
    ULONG size_of_image;
};

// The reasons a notification gives.
constexpr ULONG dll_loaded = 1;
constexpr ULONG dll_unloaded = 2;

using dll_notification_function = VOID(NTAPI*)(ULONG reason, const dll_notification_data* data,
                                               PVOID context);

} // namespace quarn::shared

extern "C" __declspec(dllimport) NTSTATUS NTAPI
    LdrRegisterDllNotification(ULONG flags, quarn::shared::dll_notification_function notification,
                               PVOID context, PVOID* cookie);
extern "C" __declspec(dllimport) NTSTATUS NTAPI LdrUnregisterDllNotification(PVOID cookie);

#endif
