// Text as the resolver hands it out, always UTF-8, converted by narrowio's
// header-only code, so that the resolver keeps the library's rule for
// ill-formed text without needing its DLL.
#ifndef QUARN_TRACESYM_TEXT_HPP
#define QUARN_TRACESYM_TEXT_HPP

#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/transcode.hpp>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

namespace quarn::tracesym::detail {

// Each unit that is not part of well-formed UTF-16 becomes U+FFFD.
inline std::string to_utf8(const wchar_t* text, std::size_t length)
{
    // Three bytes at most for each unit; four for each pair of them.
    std::string result(3 * length + 1, '\0');
    narrowio::detail::transcode_to_utf8(result.data(), result.size(), text, text + length);
    result.resize(std::strlen(result.c_str()));
    return result;
}

inline std::string to_utf8(const wchar_t* text)
{
    return text == nullptr ? std::string() : to_utf8(text, std::wcslen(text));
}

// Text put into a caller's zero-terminated buffer of `capacity` bytes, piece
// by piece, cut before the first character that would not fit whole, and
// measured whole. Debug information holds names as the compiler was given
// them, in any encoding: each ill-formed part becomes U+FFFD, so that the
// text is always UTF-8, and it is measured so.
class cut_text {
public:
    // A null target takes nothing.
    cut_text(char* target, std::size_t capacity)
        : out_(target), room_(target == nullptr || capacity == 0 ? 0 : capacity - 1),
          open_(target != nullptr && capacity > 0)
    {
        if (open_)
            *out_ = '\0';
    }

    cut_text& add(std::string_view text)
    {
        namespace codecs = narrowio::detail;
        const char* cursor = text.data();
        const char* const end = cursor + text.size();
        while (cursor != end) {
            std::uint32_t cp = codecs::utf8_next_code_point(cursor, end);
            if (cp >= codecs::cp_truncated)
                cp = codecs::replacement_character;
            const auto width = static_cast<std::size_t>(codecs::utf8_sequence_length(cp));
            length_ += width;
            if (open_ && width <= room_) {
                out_ = codecs::utf8_put_code_point(cp, out_);
                *out_ = '\0';
                room_ -= width;
            } else {
                open_ = false;
            }
        }
        return *this;
    }

    // The bytes of the whole text and its terminator.
    std::size_t size() const { return length_ + 1; }

private:
    char* out_;
    std::size_t room_;
    bool open_;
    std::size_t length_ = 0;
};

// Copies text into a zero-terminated array of `capacity` bytes, cut before
// the first character that would not fit whole, made UTF-8 as cut_text makes
// it.
inline void copy_cut(char* target, std::size_t capacity, std::string_view text)
{
    cut_text(target, capacity).add(text);
}

} // namespace quarn::tracesym::detail

#endif
