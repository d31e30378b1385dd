#include <quarn/narrowio/convert.hpp>
#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/transcode.hpp>

#include <cstddef>

namespace quarn::narrowio {

namespace {

// What a UTF-16 text takes in UTF-8 at most: a pair four bytes, any other
// unit, lone surrogates as U+FFFD included, one to three. Counting first
// keeps the result to one allocation of about its own size.
std::size_t utf8_bound(std::wstring_view utf16) noexcept
{
    std::size_t bytes = 0;
    const std::size_t n = utf16.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned unit = utf16[i];
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 &&
                   utf16[i + 1] <= 0xDFFF) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

// The bounded conversions end their output with a 0, so a text that holds
// zeros of its own goes through them piece by piece, each zero copied between.
// `out` is sized for the whole result, and a string keeps room for one more
// element, which the last piece's terminator takes.
template <typename Out, typename In, typename Transcode>
void convert_pieces(Out& out, std::basic_string_view<In> in, Transcode transcode)
{
    using out_char = typename Out::value_type;
    std::size_t written = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t zero = in.find(In{0}, start);
        const std::basic_string_view<In> piece = in.substr(start, zero - start);
        if (!piece.empty()) {
            out_char* at = out.data() + written;
            transcode(at, out.size() - written + 1, piece.data(), piece.data() + piece.size());
            written += std::char_traits<out_char>::length(at);
        }
        if (zero == std::basic_string_view<In>::npos)
            break;
        out[written++] = out_char{0};
        start = zero + 1;
    }
    out.resize(written);
}

} // namespace

std::wstring widen(std::string_view utf8)
{
    // A byte gives at most one unit.
    std::wstring out(utf8.size(), L'\0');
    convert_pieces(out, utf8, detail::transcode_to_utf16);
    return out;
}

std::string narrow(std::wstring_view utf16)
{
    std::string out(utf8_bound(utf16), '\0');
    convert_pieces(out, utf16, detail::transcode_to_utf8);
    return out;
}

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
