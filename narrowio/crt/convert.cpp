#include <quarn/narrowio/convert.hpp>
#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/transcode.hpp>
#include <quarn/narrowio/fstream.hpp>

#include <cstddef>
#include <cstdint>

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

// The element-wise rule of the bounded conversions with the fast runs ahead
// of it, as they run it, here in a form that hands back where the output
// ends: zeros in the text convert like any other character, and the result
// is never scanned for its length. `out` has room for any result.
template <typename In, typename Out, typename Run, typename Next, typename Width, typename Put>
std::size_t convert_whole(const In* cursor, const In* end, Out* out, std::size_t room, Run run,
                          Next next, Width width, Put put) noexcept
{
    Out* pos = out;
    while (cursor != end) {
        if (run(cursor, end, pos, room))
            continue;
        std::uint32_t cp = next(cursor, end);
        if (cp >= detail::cp_truncated)
            cp = detail::replacement_character;
        room -= static_cast<std::size_t>(width(cp));
        pos = put(cp, pos);
    }
    return static_cast<std::size_t>(pos - out);
}

} // namespace

std::wstring widen(std::string_view utf8)
{
    // A byte gives at most one unit.
    std::wstring out(utf8.size(), L'\0');
    out.resize(convert_whole(utf8.data(), utf8.data() + utf8.size(), out.data(), out.size(),
                             detail::transcode_runs::decode_run, detail::utf8_next_code_point,
                             detail::utf16_sequence_length, detail::utf16_put_code_point));
    return out;
}

std::string narrow(std::wstring_view utf16)
{
    std::string out(utf8_bound(utf16), '\0');
    out.resize(convert_whole(utf16.data(), utf16.data() + utf16.size(), out.data(), out.size(),
                             detail::transcode_runs::encode_run, detail::utf16_next_code_point,
                             detail::utf8_sequence_length, detail::utf8_put_code_point));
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
