/* Whether the process's ANSI code page, the one every `A` function of Windows
 * and the C run-time's narrow functions use, is UTF-8: set by the
 * `activeCodePage` manifest of the executable (quarn::narrowio_utf8_manifest)
 * on systems that honour it, or by the system-wide setting. quarn's functions
 * need neither; a program asks to know whether the functions it calls itself
 * take UTF-8. Usable from C and C++; it needs no other header. */
#ifndef QUARN_NARROWIO_CODE_PAGE_H
#define QUARN_NARROWIO_CODE_PAGE_H

#if defined(QUARN_NARROWIO_BUILDING)
#define QUARN_NARROWIO_CODE_PAGE_API __declspec(dllexport)
#else
#define QUARN_NARROWIO_CODE_PAGE_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when GetACP() is 65001 (CP_UTF8), else 0. */
QUARN_NARROWIO_CODE_PAGE_API int quarn_process_code_page_is_utf8(void);

#ifdef __cplusplus
}

/* The library is built by g++, so this name only links from code of the same
   C++ ABI; an MSVC-style program calls the C function. */
#if !defined(_MSC_VER)
namespace quarn::narrowio {

QUARN_NARROWIO_CODE_PAGE_API bool process_code_page_is_utf8();

} // namespace quarn::narrowio
#endif
#endif

#endif
