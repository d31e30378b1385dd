/* Included ahead of libbacktrace's posix.c: its one open() takes the names
 * that the resolver spells of modules' wide file names (wide_name.h), where
 * the C run-time's open() would read them in the ANSI code page. */
int quarn_tracesym_open_wide(const char* name, int flags, ...);
#define open quarn_tracesym_open_wide
