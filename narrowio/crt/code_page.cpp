/*
 * Asks Windows whether the process's ANSI code page is UTF-8 and answers C++ and C callers alike.
 */
#include <quarn/narrowio/code_page.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace quarn::narrowio {

bool process_code_page_is_utf8()
{
    return ::GetACP() == CP_UTF8;
}

} // namespace quarn::narrowio

extern "C" int quarn_process_code_page_is_utf8(void)
{
    return quarn::narrowio::process_code_page_is_utf8() ? 1 : 0;
}
