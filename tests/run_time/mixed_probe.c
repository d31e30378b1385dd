/* A C program of the MSVC tool chain (no headers, an entry point of its own),
   linked against msvcrt.dll or the UCRT's ucrtbase.dll, that uses
   quarn_narrowio.dll: through its import library (LINKED), or loaded at run
   time. It prints "started" once the library is in. */
__declspec(dllimport) int __cdecl puts(const char* text);
__declspec(dllimport) void* __stdcall LoadLibraryW(const __WCHAR_TYPE__* name);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);
#if defined(LINKED)
__declspec(dllimport) int quarn_remove(const char* name);
#endif

void mainCRTStartup(void)
{
#if defined(LINKED)
    quarn_remove("");
#else
    if (LoadLibraryW(L"quarn_narrowio.dll") == 0) {
        puts("not loaded");
        ExitProcess(2);
    }
#endif
    puts("started");
    ExitProcess(0);
}
