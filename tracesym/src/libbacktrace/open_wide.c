#include "open_wide.h"
#include "wide_name.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

int quarn_tracesym_open_wide(const char* name, int flags, ...)
{
    /* One unit of the name is spelt by four bytes. */
    const size_t capacity = strlen(name) / 4 + 1;
    wchar_t* const wide = malloc(sizeof(wchar_t) * capacity);
    if (wide == NULL) {
        errno = ENOMEM;
        return -1;
    }
    if (quarn_tracesym_read_wide_name(name, wide, capacity) <= 0) {
        free(wide);
        errno = ENOENT;
        return -1;
    }
    /* Read-only opens only: no mode argument to pass on. Not inherited by
     * child processes started while the file is read. */
    const int descriptor = _wopen(wide, flags | _O_BINARY | _O_NOINHERIT);
    const int saved = errno;
    free(wide);
    errno = saved;
    return descriptor;
}
