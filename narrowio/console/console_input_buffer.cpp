#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/console_buffers.hpp>
#include <quarn/narrowio/detail/transcode.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace quarn::narrowio::detail {

namespace {

constexpr char carriage_return = 0x0D;
constexpr char ctrl_z = 0x1A;

// Where a surrogate pair that the end of the units cuts short begins, or
// `end`: a high surrogate there, which no unit before it can take as its low
// one, as the decoder tells.
const wide_char* start_of_cut_pair(const wide_char* begin, const wide_char* end) noexcept
{
    if (begin == end)
        return end;
    const wide_char* cursor = end - 1;
    return utf16_next_code_point(cursor, end) == cp_truncated ? end - 1 : end;
}

} // namespace

const std::size_t console_input_buffer_base::buffer_size;
const std::size_t console_input_buffer_base::wbuffer_size;

// The arrays stay uninitialised: only held units and the bytes of a get area
// in utf8_chunk ever have meaning.
console_input_buffer_base::console_input_buffer_base() : utf16_held(0), at_line_start(true) {}

console_input_buffer_base::console_input_buffer_base(const console_input_buffer_base& other)
    : std::basic_streambuf<char>(other), utf16_held(other.utf16_held),
      putback_store(other.putback_store), at_line_start(other.at_line_start)
{
    std::memcpy(utf8_chunk, other.utf8_chunk, sizeof utf8_chunk);
    std::memcpy(utf16_chunk, other.utf16_chunk, sizeof utf16_chunk);
    take_get_area(other);
}

console_input_buffer_base::console_input_buffer_base(console_input_buffer_base&& other)
    : std::basic_streambuf<char>(other), utf16_held(other.utf16_held),
      putback_store(std::exchange(other.putback_store, {})), at_line_start(other.at_line_start)
{
    std::memcpy(utf8_chunk, other.utf8_chunk, sizeof utf8_chunk);
    std::memcpy(utf16_chunk, other.utf16_chunk, sizeof utf16_chunk);
    if (take_get_area(other))
        other.setg(nullptr, nullptr, nullptr);
}

console_input_buffer_base&
console_input_buffer_base::operator=(const console_input_buffer_base& other)
{
    if (this == &other)
        return *this;
    // Copied first, so that an allocation failure leaves this object unchanged.
    std::vector<char> store = other.putback_store;
    std::basic_streambuf<char>::operator=(other);
    std::memcpy(utf8_chunk, other.utf8_chunk, sizeof utf8_chunk);
    std::memcpy(utf16_chunk, other.utf16_chunk, sizeof utf16_chunk);
    utf16_held = other.utf16_held;
    putback_store.swap(store);
    at_line_start = other.at_line_start;
    take_get_area(other);
    return *this;
}

console_input_buffer_base& console_input_buffer_base::operator=(console_input_buffer_base&& other)
{
    if (this == &other)
        return *this;
    std::basic_streambuf<char>::operator=(other);
    std::memcpy(utf8_chunk, other.utf8_chunk, sizeof utf8_chunk);
    std::memcpy(utf16_chunk, other.utf16_chunk, sizeof utf16_chunk);
    utf16_held = other.utf16_held;
    putback_store = std::exchange(other.putback_store, {});
    at_line_start = other.at_line_start;
    if (take_get_area(other))
        other.setg(nullptr, nullptr, nullptr);
    return *this;
}

console_input_buffer_base::~console_input_buffer_base() = default;

// The base's copy points the get area into the source's storage; it is moved
// onto this object's own array or put-back store at the same offsets. Returns
// whether it lay in the put-back store.
bool console_input_buffer_base::take_get_area(const console_input_buffer_base& source) noexcept
{
    char* const begin = source.eback();
    if (begin == nullptr) {
        setg(nullptr, nullptr, nullptr);
        return false;
    }
    const bool in_store = begin != source.utf8_chunk;
    char* const own = in_store ? putback_store.data() : utf8_chunk;
    setg(own, own + (source.gptr() - begin), own + (source.egptr() - begin));
    return in_store;
}

std::size_t console_input_buffer_base::read()
{
    const std::size_t requested = wbuffer_size - utf16_held;
    std::size_t units_read = 0;
    if (!read_wide(utf16_chunk + utf16_held, requested, units_read))
        return 0;
    utf16_held += std::min(units_read, requested);

    // A pair cut by the end of the batch waits at the front of the array.
    const wide_char* const end = utf16_chunk + utf16_held;
    const wide_char* const cut = start_of_cut_pair(utf16_chunk, end);
    static_assert(buffer_size > 3 * wbuffer_size,
                  "a unit gives at most three bytes, and the zero one");
    char* out = transcode_to_utf8_end(utf8_chunk, buffer_size, utf16_chunk, cut);
    // Dropped from the bytes, where each is a byte of its own: dropped from
    // the units, one between two surrogates would join them into a pair.
    out = std::remove(utf8_chunk, out, carriage_return);
    utf16_held = static_cast<std::size_t>(end - cut);
    if (utf16_held != 0)
        utf16_chunk[0] = *cut;

    const auto n = static_cast<std::size_t>(out - utf8_chunk);
    if (at_line_start && n > 0 && utf8_chunk[0] == ctrl_z) {
        sync();
        return 0;
    }
    at_line_start = n == 0 || utf8_chunk[n - 1] == '\n';
    return n;
}

int console_input_buffer_base::underflow()
{
    // underflow runs only once the get area is used up, so emptying the store
    // loses nothing; the empty batch keeps the state whole if read_wide throws.
    putback_store.clear();
    setg(utf8_chunk, utf8_chunk, utf8_chunk);
    const std::size_t n = read();
    setg(utf8_chunk, utf8_chunk, utf8_chunk + n);
    return n > 0 ? traits_type::to_int_type(utf8_chunk[0]) : traits_type::eof();
}

int console_input_buffer_base::pbackfail(int c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::eof();
    const char ch = traits_type::to_char_type(c);
    if (eback() < gptr()) {
        gbump(-1);
        *gptr() = ch;
        return 0;
    }
    // The character goes in front of whatever is still unread. A non-empty
    // store is the whole get area; otherwise the unread bytes of the batch are
    // carried into it, room being reserved first so that a failure changes
    // nothing.
    if (!putback_store.empty()) {
        putback_store.insert(putback_store.begin(), ch);
    } else {
        const char* const unread = gptr();
        const auto unread_count = static_cast<std::size_t>(egptr() - gptr());
        putback_store.reserve(unread_count + 1);
        putback_store.push_back(ch);
        putback_store.insert(putback_store.end(), unread, unread + unread_count);
    }
    char* const store = putback_store.data();
    setg(store, store, store + putback_store.size());
    return 0;
}

int console_input_buffer_base::sync()
{
    at_line_start = true;
    utf16_held = 0;
    putback_store.clear();
    setg(nullptr, nullptr, nullptr);
    return 0;
}

} // namespace quarn::narrowio::detail
