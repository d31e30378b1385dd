#include "thread_stores.hpp"
#include "throw_hook.hpp"
#include "throw_origins.hpp"

namespace impl = quarn::stacktrace::impl;

// The loader's notifications drive the library: the hook lives from load to
// unload, a store from its thread's start to its end.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    const impl::last_error_keeper keeper;
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        impl::open_store_slot();
        impl::start_watching_msvc_runtimes();
        impl::install_throw_hook();
        impl::attach_thread_store();
        break;
    case DLL_THREAD_ATTACH:
        impl::attach_thread_store();
        break;
    case DLL_THREAD_DETACH:
        impl::detach_thread_store();
        break;
    case DLL_PROCESS_DETACH: {
        // Null for an unload while the process goes on; at process exit the
        // other threads are gone, possibly stopped anywhere, so their stores
        // and whatever they held are left alone.
        const bool unloading = reserved == nullptr;
        impl::remove_throw_hook(unloading);
        impl::stop_watching_msvc_runtimes();
        if (unloading) {
            impl::release_every_store();
            impl::release_origins();
        } else
            impl::detach_thread_store();
        impl::close_store_slot();
        break;
    }
    }
    return TRUE;
}
