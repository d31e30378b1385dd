#ifndef QUARN_TRACESYM_TEXT_HPP
#define QUARN_TRACESYM_TEXT_HPP

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace quarn::tracesym {

inline std::string to_utf8(const wchar_t* text, std::size_t length)
{
    if (length == 0)
        return {};
    const int size = static_cast<int>(length);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, size, result.data(), bytes, nullptr, nullptr);
    return result;
}

inline std::string to_utf8(const wchar_t* text)
{
    return text == nullptr ? std::string() : to_utf8(text, std::wcslen(text));
}

// Copies text into a zero-terminated array of `capacity` bytes, cut before
// the first UTF-8 sequence that would not fit whole.
inline void copy_cut(char* target, std::size_t capacity, std::string_view text)
{
    std::size_t length = text.size();
    if (length >= capacity) {
        length = capacity - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

} // namespace quarn::tracesym

#endif
