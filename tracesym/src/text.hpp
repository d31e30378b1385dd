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

// The length of the UTF-8 sequence at `at`, with `valid` false for an
// ill-formed one: then it is the longest start of a sequence there, at least
// one byte, which stands for one U+FFFD.
inline std::size_t utf8_sequence(std::string_view text, std::size_t at, bool& valid)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    valid = true;
    if (lead < 0x80)
        return 1;
    std::size_t needed = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        valid = false;
        return 1;
    }
    std::size_t taken = 1;
    while (taken <= needed && at + taken < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + taken]);
        if (next < low || next > high)
            break;
        low = 0x80;
        high = 0xBF;
        ++taken;
    }
    valid = taken == needed + 1;
    return taken;
}

// Copies text into a zero-terminated array of `capacity` bytes, cut before
// the first UTF-8 sequence that would not fit whole. Debug information holds
// names as the compiler was given them, in any encoding: each ill-formed part
// becomes U+FFFD, so that the copy is always UTF-8.
inline void copy_cut(char* target, std::size_t capacity, std::string_view text)
{
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::size_t length = 0;
    for (std::size_t at = 0; at < text.size();) {
        bool valid = false;
        const std::size_t taken = utf8_sequence(text, at, valid);
        const std::size_t size = valid ? taken : sizeof replacement - 1;
        if (length + size >= capacity)
            break;
        std::memcpy(target + length, valid ? text.data() + at : replacement, size);
        length += size;
        at += taken;
    }
    target[length] = '\0';
}

} // namespace quarn::tracesym

#endif
