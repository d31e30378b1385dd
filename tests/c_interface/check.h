#ifndef QUARN_TESTS_C_INTERFACE_CHECK_H
#define QUARN_TESTS_C_INTERFACE_CHECK_H

#include "c_check.h"

#include <string.h>
#include <wchar.h>
#include <windows.h>

/* The UTF-8 text widened by the system, to compare with a wide literal. */
static int same_text(const char* utf8, const wchar_t* utf16)
{
    wchar_t wide[4096];
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 4096);
    return units > 0 && wcscmp(wide, utf16) == 0;
}

#endif
