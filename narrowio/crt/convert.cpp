#include <quarn/narrowio/convert.hpp>
#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/transcode.hpp>
#include <quarn/narrowio/fstream.hpp>

#include <cstddef>

namespace quarn::narrowio {

namespace {

// What a UTF-16 text takes in UTF-8 at most: three bytes for a unit outside
// ASCII, lone surrogates as U+FFFD included, and a pair's four within the six
// of its two units. Counted without branches, so the loop runs wide.
std::size_t utf8_bound(std::wstring_view utf16) noexcept
{
    std::size_t above_ascii = 0;
    for (const wchar_t unit : utf16)
        above_ascii += unit >= 0x80;
    return utf16.size() + 2 * above_ascii;
}

} // namespace

// The string is sized for any result and its own terminator takes the
// conversion's, which the bounded conversions write there alone, so the
// conversion always fits; where it ends, not a scan, gives the length, as the
// text may hold zeros.
std::wstring widen(std::string_view utf8)
{
    // A byte gives at most one unit.
    std::wstring out(utf8.size(), L'\0');
    const wchar_t* const end = detail::transcode_to_utf16_end(
        out.data(), out.size() + 1, utf8.data(), utf8.data() + utf8.size());
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

std::string narrow(std::wstring_view utf16)
{
    std::string out(utf8_bound(utf16), '\0');
    const char* const end = detail::transcode_to_utf8_end(out.data(), out.size() + 1, utf16.data(),
                                                          utf16.data() + utf16.size());
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

namespace detail {

const wchar_t* widen_name(const char* name, wchar_t* buffer, std::size_t capacity,
                          std::wstring& spill)
{
    const std::size_t n = std::char_traits<char>::length(name);
    if (transcode_to_utf16(buffer, capacity, name, name + n) != nullptr)
        return buffer;
    spill = widen(std::string_view(name, n));
    return spill.c_str();
}

} // namespace detail

std::filesystem::path to_path(std::string_view utf8)
{
    return std::filesystem::path(widen(utf8));
}

std::string to_utf8(const std::filesystem::path& path)
{
    return narrow(path.native());
}

bool is_well_formed(std::string_view utf8)
{
    const char* cursor = utf8.data();
    const char* end = cursor + utf8.size();
    while (cursor != end) {
        if (static_cast<unsigned char>(*cursor) < 0x80) {
            ++cursor;
            continue;
        }
        if (detail::utf8_next_code_point(cursor, end) >= detail::cp_truncated)
            return false;
    }
    return true;
}

} // namespace quarn::narrowio
