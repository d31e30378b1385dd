/* A program of quarn_narrowio alone, which imports neither user32 nor
 * shell32: the library loads each on the first call that needs it, not
 * with itself. Exits with the number of the first check that failed. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <quarn/narrowio/win32.h>

static int loaded(const wchar_t* module)
{
    return GetModuleHandleW(module) != NULL;
}

int main(void)
{
    if (loaded(L"user32.dll") || loaded(L"shell32.dll"))
        return 1;
    char text[256];
    if (quarn_FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, "\xCE\xB1",
                             0, 0, text, sizeof text, NULL) != 2)
        return 2;
    quarn_OutputDebugStringA("\xCE\xB1");
    if (loaded(L"user32.dll") || loaded(L"shell32.dll"))
        return 3;
    /* No such window: the box fails at once. */
    if (quarn_MessageBoxA((quarn_HWND)1, "\xCE\xB1", "\xCE\xB2", MB_OK) == IDOK)
        return 4;
    if (!loaded(L"user32.dll"))
        return 5;
    if ((INT_PTR)quarn_ShellExecuteA(NULL, "open", "\xE6\x97\xA0.exe", NULL, NULL, SW_HIDE) > 32)
        return 6;
    if (!loaded(L"shell32.dll"))
        return 7;
    return 0;
}
