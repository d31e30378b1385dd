/* Included ahead of libbacktrace's posix.c: its open() takes the UTF-8 names
 * that quarn_tracesym passes, where the C run-time's open() would read them
 * in the ANSI code page. */
int quarn_tracesym_open_utf8(const char* name, int flags, ...);
#define open quarn_tracesym_open_utf8
