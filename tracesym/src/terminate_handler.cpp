// What install_terminate_handler() needs of the system, so that the header
// need not include <windows.h>.
#include <quarn/tracesym.hpp>

#include <windows.h>

extern "C" int quarn_tracesym_detail_is_verbose_terminate_handler(void (*handler)(void))
{
    HMODULE module = nullptr;
    if (handler == nullptr || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                      GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                  reinterpret_cast<LPCWSTR>(handler), &module))
        return 0;
    const FARPROC exported = GetProcAddress(module, "_ZN9__gnu_cxx27__verbose_terminate_handlerEv");
    return exported != nullptr && reinterpret_cast<void (*)(void)>(exported) == handler ? 1 : 0;
}
