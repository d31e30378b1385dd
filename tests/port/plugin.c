/* A plugin as it was written for any system: it writes a file by the UTF-8
 * name its host gives it, and makes, copies, moves and lists files in a
 * folder the usual Windows way, through the A functions. Built as a DLL with
 * the port header. */
#include <stdio.h>
#include <string.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

__declspec(dllexport) int plugin_write(const char* name, const char* text)
{
    FILE* f = fopen(name, "wb");
    if (f == NULL)
        return -1;
    fputs(text, f);
    return fclose(f);
}

/* In `folder`, made here: `first` written, copied to `second`, which is then
 * moved to `third`; the listing must show `first` and `third`. Returns 0, or
 * the number of the step that failed. */
__declspec(dllexport) int plugin_files(const char* folder, const char* first, const char* second,
                                       const char* third)
{
    char a[MAX_PATH], b[MAX_PATH], c[MAX_PATH], pattern[MAX_PATH];
    snprintf(a, sizeof a, "%s\\%s", folder, first);
    snprintf(b, sizeof b, "%s\\%s", folder, second);
    snprintf(c, sizeof c, "%s\\%s", folder, third);
    snprintf(pattern, sizeof pattern, "%s\\*", folder);
    if (!CreateDirectoryA(folder, NULL))
        return 1;
    HANDLE file = CreateFileA(a, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, "text", 4, &written, NULL);
    CloseHandle(file);
    if (!wrote || !CopyFileA(a, b, TRUE))
        return 3;
    if (!MoveFileA(b, c) || GetFileAttributesA(b) != INVALID_FILE_ATTRIBUTES)
        return 4;
    if (GetFileAttributesA(c) == INVALID_FILE_ATTRIBUTES)
        return 5;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE)
        return 6;
    int listed = 0;
    do {
        if (strcmp(entry.cFileName, first) == 0 || strcmp(entry.cFileName, third) == 0)
            ++listed;
        else if (strcmp(entry.cFileName, ".") != 0 && strcmp(entry.cFileName, "..") != 0)
            listed += 100;
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return listed == 2 ? 0 : 7;
}
