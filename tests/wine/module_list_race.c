/* Contains nothing of quarn. Under Wine 8, a stack walk looks up each
   frame's module in the loader's list without the loader's lock, and taking
   a module off the list nulls its links: a walk standing on that entry then
   reads address 0x20 in LdrFindEntryForAddress and the process faults.

   module_list_race lookup   16 threads look up the unwind data of an address
                             in no module (which reads the whole list) while
                             the main thread loads and frees module_list_a.dll.
   module_list_race walk     16 threads walk the stack from code in
                             module_list_b.dll while the main thread loads
                             both DLLs and frees them in turn.

   Prints "ok" and the counts when nothing faulted. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

enum { thread_count = 16, cycles = 1000 };

static volatile LONG stop;
static volatile LONG64 walks;
static void* outside_any_module;

static DWORD WINAPI look_up(void* unused)
{
    (void)unused;
    while (!stop) {
        DWORD64 base = 0;
        RtlLookupFunctionEntry((DWORD64)outside_any_module, &base, NULL);
        InterlockedIncrement64(&walks);
    }
    return 0;
}

static DWORD WINAPI walk_in_b(void* unused)
{
    (void)unused;
    while (!stop) {
        HMODULE b = NULL;
        if (!GetModuleHandleExW(0, L"module_list_b.dll", &b))
            continue;
        typedef USHORT (*walker)(void);
        const FARPROC found = GetProcAddress(b, "walk_here");
        walker walk_here;
        memcpy(&walk_here, &found, sizeof walk_here);
        if (walk_here != NULL && walk_here() != 0)
            InterlockedIncrement64(&walks);
        FreeLibrary(b);
    }
    return 0;
}

int main(int argc, char** argv)
{
    const int walk = argc > 1 && strcmp(argv[1], "walk") == 0;
    outside_any_module = VirtualAlloc(NULL, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    HANDLE threads[thread_count];
    for (int t = 0; t < thread_count; ++t)
        threads[t] = CreateThread(NULL, 0, walk ? walk_in_b : look_up, NULL, 0, NULL);
    for (int i = 0; i < cycles; ++i) {
        HMODULE a = LoadLibraryW(L"module_list_a.dll");
        HMODULE b = walk ? LoadLibraryW(L"module_list_b.dll") : NULL;
        if (a == NULL || (walk && b == NULL)) {
            printf("cannot load the DLLs\n");
            return 2;
        }
        Sleep(1);
        FreeLibrary(a);
        if (b != NULL) {
            Sleep(1);
            FreeLibrary(b);
        }
    }
    stop = 1;
    WaitForMultipleObjects(thread_count, threads, TRUE, INFINITE);
    printf("ok: %d cycles, %lld walks\n", cycles, (long long)walks);
    return 0;
}
