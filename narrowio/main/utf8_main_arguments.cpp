// main's argv and envp are its own to change, strings included, so they are
// copies, never the arrays behind quarn::narrowio::arguments(). Each list is
// one malloc'ed block, the pointers first and then the strings, kept until
// the process ends. Built without exceptions or anything else of libstdc++,
// so that a C program links it with the C compiler: the arguments come
// through the library's C functions, which turn its std::bad_alloc into a
// null result rather than let it through a frame that cannot catch it.
#include "utf8_main_arguments.h"

#include "../crt/run_time.hpp"

#include <quarn/narrowio.h>
#include <quarn/narrowio/detail/transcode.hpp>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

char** allocate_list(std::size_t count, std::size_t string_bytes)
{
    const std::size_t pointer_bytes = (count + 1) * sizeof(char*);
    return static_cast<char**>(std::malloc(pointer_bytes + string_bytes));
}

std::size_t count_of(wchar_t** list)
{
    std::size_t count = 0;
    while (list != nullptr && list[count] != nullptr)
        ++count;
    return count;
}

} // namespace

extern "C" char** quarn_detail_utf8_argv(int* argc)
{
    char** const source = quarn_argv();
    if (source == nullptr)
        return nullptr;
    // Split once, by the call above: the count asks for nothing more.
    const std::size_t count = static_cast<std::size_t>(quarn_argc());
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i)
        bytes += std::strlen(source[i]) + 1;
    char** const list = allocate_list(count, bytes);
    if (list == nullptr)
        return nullptr;
    char* text = reinterpret_cast<char*>(list + count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = std::strlen(source[i]) + 1;
        list[i] = static_cast<char*>(std::memcpy(text, source[i], size));
        text += size;
    }
    list[count] = nullptr;
    *argc = static_cast<int>(count);
    return list;
}

extern "C" char** quarn_detail_utf8_envp(wchar_t** given)
{
    wchar_t** const wide = quarn::narrowio::detail::run_time::wide_environment(given);
    // A unit takes at most three bytes of UTF-8, a surrogate pair four.
    const std::size_t count = count_of(wide);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i)
        bytes += 3 * std::wcslen(wide[i]) + 1;
    char** const list = allocate_list(count, bytes);
    if (list == nullptr)
        return nullptr;
    char* text = reinterpret_cast<char*>(list + count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t units = std::wcslen(wide[i]);
        list[i] = quarn::narrowio::detail::transcode_to_utf8(text, 3 * units + 1, wide[i],
                                                             wide[i] + units);
        text += std::strlen(text) + 1;
    }
    list[count] = nullptr;
    return list;
}
