/* What the entry point hands main, from the C++ side of the library. */
#ifndef QUARN_NARROWIO_UTF8_MAIN_ARGUMENTS_H
#define QUARN_NARROWIO_UTF8_MAIN_ARGUMENTS_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A copy of quarn::narrowio::argv(), and its count in *argc; null when
 * memory runs out. */
char** quarn_detail_utf8_argv(int* argc);

/* The run-time's wide environment block `wide` (null-ended) in UTF-8, by the
 * library's replacement rule; null when memory runs out. */
char** quarn_detail_utf8_envp(wchar_t** wide);

#ifdef __cplusplus
}
#endif

#endif
