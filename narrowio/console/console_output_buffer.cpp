#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/console_buffers.hpp>
#include <quarn/narrowio/detail/transcode.hpp>

#include <cstring>

namespace quarn::narrowio::detail {

const int console_output_buffer_base::buffer_size;
const int console_output_buffer_base::wbuffer_size;

// The arrays stay uninitialised: only the put area and one delivery's units
// ever have meaning.
console_output_buffer_base::console_output_buffer_base() = default;

// The base's copy points the put area into the source's array, so it is moved
// onto this object's own array at the same offsets.
console_output_buffer_base::console_output_buffer_base(const console_output_buffer_base& other)
    : std::basic_streambuf<char>(other)
{
    std::memcpy(utf8_chunk, other.utf8_chunk, sizeof utf8_chunk);
    std::memcpy(utf16_chunk, other.utf16_chunk, sizeof utf16_chunk);
    take_put_area(other);
}

console_output_buffer_base::console_output_buffer_base(console_output_buffer_base&& other)
    : console_output_buffer_base(static_cast<const console_output_buffer_base&>(other))
{
}

console_output_buffer_base&
console_output_buffer_base::operator=(const console_output_buffer_base& other)
{
    if (this == &other)
        return *this;
    std::basic_streambuf<char>::operator=(other);
    std::memcpy(utf8_chunk, other.utf8_chunk, sizeof utf8_chunk);
    std::memcpy(utf16_chunk, other.utf16_chunk, sizeof utf16_chunk);
    take_put_area(other);
    return *this;
}

console_output_buffer_base&
console_output_buffer_base::operator=(console_output_buffer_base&& other)
{
    return *this = static_cast<const console_output_buffer_base&>(other);
}

// Pending bytes are dropped: the stream that owns the buffer flushes it first.
console_output_buffer_base::~console_output_buffer_base() = default;

void console_output_buffer_base::take_put_area(const console_output_buffer_base& source) noexcept
{
    if (source.pbase() == nullptr) {
        setp(nullptr, nullptr);
        return;
    }
    setp(utf8_chunk, utf8_chunk + buffer_size);
    pbump(static_cast<int>(source.pptr() - source.pbase()));
}

namespace {

// Where a sequence that the end of the pending bytes cuts short begins, or
// `end`. Such a sequence has three bytes at most and begins at the last byte
// that is no continuation byte, as each of those begins a sequence; the
// decoder tells whether the bytes from there are cut.
const char* start_of_cut_sequence(const char* begin, const char* end) noexcept
{
    for (const char* lead = end; lead != begin && end - lead < 3;) {
        if ((static_cast<unsigned char>(*--lead) & 0xC0) != 0x80) {
            const char* cursor = lead;
            return utf8_next_code_point(cursor, end) == cp_truncated ? lead : end;
        }
    }
    return end;
}

} // namespace

int console_output_buffer_base::write(const char* p, int n)
{
    if (n > buffer_size)
        return -1;
    const char* const cut = start_of_cut_sequence(p, p + n);
    static_assert(wbuffer_size > buffer_size, "a byte gives at most one unit, and the zero one");
    const wide_char* const end = transcode_to_utf16_end(utf16_chunk, wbuffer_size, p, cut);
    std::size_t units_written = 0;
    if (!write_wide(utf16_chunk, static_cast<std::size_t>(end - utf16_chunk), units_written))
        return -1;
    return static_cast<int>(cut - p);
}

int console_output_buffer_base::overflow(int c)
{
    const int pending = static_cast<int>(pptr() - pbase());
    int kept_back = 0;
    if (pending > 0) {
        const int r = write(pbase(), pending);
        if (r < 0)
            return traits_type::eof();
        kept_back = pending - r;
        std::memmove(utf8_chunk, pbase() + r, static_cast<std::size_t>(kept_back));
    }
    setp(utf8_chunk, utf8_chunk + buffer_size);
    pbump(kept_back);
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        sputc(traits_type::to_char_type(c));
    return 0;
}

int console_output_buffer_base::sync()
{
    return overflow(traits_type::eof());
}

int console_output_buffer_base::finish()
{
    if (sync() != 0)
        return -1;
    if (pptr() == pbase())
        return 0;
    // What sync left is one cut sequence, which the conversion replaces.
    const wide_char* const end = transcode_to_utf16_end(utf16_chunk, wbuffer_size, pbase(), pptr());
    setp(utf8_chunk, utf8_chunk + buffer_size);
    std::size_t units_written = 0;
    return write_wide(utf16_chunk, static_cast<std::size_t>(end - utf16_chunk), units_written) ? 0
                                                                                               : -1;
}

} // namespace quarn::narrowio::detail
