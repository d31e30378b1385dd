/* Started by the tests of quarn_CreateProcessA and quarn_ShellExecuteA:
 * writes its arguments, its current folder, the variable QUARN_CHILD and its
 * window title, in UTF-8, one a line, to arguments.txt in its current
 * folder, then sets the event that QUARN_CHILD_DONE names, if any. Its main
 * gets UTF-8 from quarn's entry point; the rest it asks of the wide functions
 * itself. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>

static void put(FILE* out, const wchar_t* text)
{
    char utf8[4096];
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL) > 0)
        fputs(utf8, out);
}

int main(int argc, char** argv)
{
    FILE* out = _wfopen(L"arguments.txt", L"wb");
    if (out == NULL)
        return 2;
    for (int i = 1; i < argc; ++i)
        fprintf(out, "%s\n", argv[i]);
    wchar_t text[4096];
    fputs("folder ", out);
    if (GetCurrentDirectoryW(4096, text) != 0)
        put(out, text);
    fputs("\nvariable ", out);
    if (GetEnvironmentVariableW(L"QUARN_CHILD", text, 4096) != 0)
        put(out, text);
    fputs("\n", out);
    STARTUPINFOW startup;
    GetStartupInfoW(&startup);
    if (startup.lpTitle != NULL) {
        fputs("title ", out);
        put(out, startup.lpTitle);
        fputs("\n", out);
    }
    if (fclose(out) != 0)
        return 3;
    if (GetEnvironmentVariableW(L"QUARN_CHILD_DONE", text, 4096) != 0) {
        const HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, text);
        if (done == NULL || !SetEvent(done))
            return 4;
        CloseHandle(done);
    }
    return 0;
}
