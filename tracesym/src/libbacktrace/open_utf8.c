#include "open_utf8.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>

int quarn_tracesym_open_utf8(const char* name, int flags, ...)
{
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, NULL, 0);
    if (units <= 0) {
        errno = ENOENT;
        return -1;
    }
    wchar_t* const wide = malloc(sizeof(wchar_t) * (size_t)units);
    if (wide == NULL) {
        errno = ENOMEM;
        return -1;
    }
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, units);
    /* Read-only opens only: no mode argument to pass on. Not inherited by
     * child processes started while the file is read. */
    const int descriptor = _wopen(wide, flags | _O_BINARY | _O_NOINHERIT);
    const int saved = errno;
    free(wide);
    errno = saved;
    return descriptor;
}
