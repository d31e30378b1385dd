#ifndef QUARN_NARROWIO_DETAIL_TRANSCODE_HPP
#define QUARN_NARROWIO_DETAIL_TRANSCODE_HPP

#include <quarn/narrowio/detail/codecs.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarn::narrowio::detail {

// Bounded conversions. One element of `capacity` is kept for the terminating
// zero, which is written on success and on failure alike. A code point that
// does not fit whole is not written, and the result is then null. Ill-formed
// input becomes U+FFFD.
//
// The element-wise loop at the end is the rule. Ahead of it, loops made for
// one kind of text each take an element only when the source holds it whole
// and the output has room for what the rule would write, so together they
// write what the rule writes. A run that cannot start leaves the next element
// to the rule. While a whole block of source and of room remains, block loops
// read the block whole and may write past the elements they keep, which later
// writes replace: they never read past the end of the source, and never
// write past the room left before the element kept for the zero, which holds
// nothing else, so that it may be a string's own terminator.

// Several bytes of output are stored at once as one integer, lowest byte
// first: every target is little-endian.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the bounded conversions store integers as little-endian bytes"
#endif

namespace transcode_runs {

constexpr std::size_t block = 16;

inline bool is_continuation(unsigned byte) noexcept
{
    return (byte & 0xC0) == 0x80;
}

inline bool all_ascii(const char* bytes) noexcept
{
    std::uint64_t a, b;
    std::memcpy(&a, bytes, 8);
    std::memcpy(&b, bytes + 8, 8);
    return ((a | b) & 0x8080808080808080u) == 0;
}

inline bool all_ascii(const wide_char* units) noexcept
{
    std::uint64_t a, b, c, d;
    std::memcpy(&a, units, 8);
    std::memcpy(&b, units + 4, 8);
    std::memcpy(&c, units + 8, 8);
    std::memcpy(&d, units + 12, 8);
    return ((a | b | c | d) & 0xFF80FF80FF80FF80u) == 0;
}

// Widens n ASCII bytes through local arrays, so that the compiler can keep
// them in vector registers.
template <std::size_t n>
inline void widen_ascii_block(const char*& cursor, wide_char*& pos, std::size_t& room) noexcept
{
    unsigned char bytes[n];
    std::memcpy(bytes, cursor, sizeof bytes);
    wide_char units[n];
    for (std::size_t i = 0; i < n; ++i)
        units[i] = bytes[i];
    std::memcpy(pos, units, sizeof units);
    cursor += n;
    pos += n;
    room -= n;
}

inline void widen_ascii(const char*& cursor, const char* end, wide_char*& pos,
                        std::size_t& room) noexcept
{
    while (end - cursor >= static_cast<std::ptrdiff_t>(block) && room >= block && all_ascii(cursor))
        widen_ascii_block<block>(cursor, pos, room);
    // Half a block more, for ASCII that ends within the next 16 bytes, as
    // between the accented letters of Latin-script prose.
    constexpr std::size_t half = block / 2;
    if (end - cursor >= static_cast<std::ptrdiff_t>(half) && room >= half) {
        std::uint64_t word;
        std::memcpy(&word, cursor, sizeof word);
        if ((word & 0x8080808080808080u) == 0)
            widen_ascii_block<half>(cursor, pos, room);
    }
    // Then byte by byte, up to the next non-ASCII one.
    for (; cursor != end && room != 0 && static_cast<unsigned char>(*cursor) < 0x80; --room)
        *pos++ = static_cast<unsigned char>(*cursor++);
}

inline void decode_two_byte_run(const char*& cursor, const char* end, wide_char*& pos,
                                std::size_t& room) noexcept
{
    for (; room != 0 && end - cursor >= 2; --room) {
        const unsigned lead = static_cast<unsigned char>(cursor[0]);
        const unsigned second = static_cast<unsigned char>(cursor[1]);
        if (lead < 0xC2 || lead > 0xDF || !is_continuation(second))
            break;
        *pos++ = static_cast<wide_char>(((lead & 0x1Fu) << 6) | (second & 0x3Fu));
        cursor += 2;
    }
}

inline void decode_three_byte_run(const char*& cursor, const char* end, wide_char*& pos,
                                  std::size_t& room) noexcept
{
    for (; room != 0 && end - cursor >= 3; --room) {
        const unsigned lead = static_cast<unsigned char>(cursor[0]);
        const unsigned second = static_cast<unsigned char>(cursor[1]);
        const unsigned third = static_cast<unsigned char>(cursor[2]);
        if ((lead & 0xF0) != 0xE0 || !is_continuation(second) || !is_continuation(third))
            break;
        const std::uint32_t cp = ((lead & 0x0Fu) << 12) | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
            break;
        *pos++ = static_cast<wide_char>(cp);
        cursor += 3;
    }
}

inline bool four_byte_sequence(const char* in, std::uint32_t& cp) noexcept
{
    std::uint32_t word;
    std::memcpy(&word, in, sizeof word);
    cp = ((word & 0x07u) << 18) | ((word & 0x3F00u) << 4) | ((word >> 10) & 0xFC0u) |
         ((word >> 24) & 0x3Fu);
    return (word & 0xC0C0C0F8u) == 0x808080F0u && cp >= 0x10000 && cp <= 0x10FFFF;
}

inline void decode_four_byte_run(const char*& cursor, const char* end, wide_char*& pos,
                                 std::size_t& room) noexcept
{
    for (std::uint32_t cp; room >= 2 && end - cursor >= 4 && four_byte_sequence(cursor, cp);
         room -= 2) {
        pos = utf16_put_code_point(cp, pos);
        cursor += 4;
    }
}

inline bool three_byte_sequence(const char* in, std::uint32_t& cp) noexcept
{
    std::uint32_t word;
    std::memcpy(&word, in, sizeof word);
    if ((word & 0xC0C0F0u) != 0x8080E0u)
        return false;
    cp = ((word & 0x0Fu) << 12) | ((word & 0x3F00u) >> 2) | ((word >> 16) & 0x3Fu);
    return cp >= 0x800 && (cp & 0xF800) != 0xD800;
}

// Blocks of 16 bytes or 8 units, in SSE2 registers where the processor has
// them (every x86-64 one) and element by element elsewhere. Each converts a
// whole block into the output but reports how many leading elements are of
// its kind: the caller keeps those, and what it wrote past them is written
// again by whatever comes next.
#if defined(__SSE2__)

inline __m128i load_block(const void* p) noexcept
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline void store_block(void* p, __m128i v) noexcept
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

inline __m128i lanes16(int value) noexcept
{
    return _mm_set1_epi16(static_cast<short>(value));
}

// Leading ones of a movemask of 16-bit lanes, in lanes.
inline std::size_t leading_lanes(unsigned mask) noexcept
{
    return mask == 0xFFFF ? 8 : static_cast<std::size_t>(__builtin_ctz(~mask)) / 2;
}

inline bool ascii_block(const char* in) noexcept
{
    return _mm_movemask_epi8(load_block(in)) == 0;
}

inline bool ascii_block(const wide_char* in) noexcept
{
    const __m128i high = lanes16(0xFF80);
    const __m128i v = _mm_or_si128(load_block(in), load_block(in + 8));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) ==
           0xFFFF;
}

inline std::size_t widen_ascii_16(const char* in, wide_char* out) noexcept
{
    const __m128i v = load_block(in);
    const __m128i zero = _mm_setzero_si128();
    store_block(out, _mm_unpacklo_epi8(v, zero));
    store_block(out + 8, _mm_unpackhi_epi8(v, zero));
    const auto non_ascii = static_cast<unsigned>(_mm_movemask_epi8(v));
    return non_ascii == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(non_ascii));
}

// Whole blocks of ASCII, as long as there are `blocks` of them; returns how
// many were converted. A loop of its own, so that ASCII text runs as fast as
// the memory lets it.
inline std::size_t widen_ascii_blocks(const char* in, wide_char* out, std::size_t blocks) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    std::size_t done = 0;
    // Four blocks at a time with one test, then one at a time.
    for (; blocks - done >= 4; done += 4, in += 64, out += 64) {
        const __m128i a = load_block(in);
        const __m128i b = load_block(in + 16);
        const __m128i c = load_block(in + 32);
        const __m128i d = load_block(in + 48);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0)
            break;
        store_block(out, _mm_unpacklo_epi8(a, zero));
        store_block(out + 8, _mm_unpackhi_epi8(a, zero));
        store_block(out + 16, _mm_unpacklo_epi8(b, zero));
        store_block(out + 24, _mm_unpackhi_epi8(b, zero));
        store_block(out + 32, _mm_unpacklo_epi8(c, zero));
        store_block(out + 40, _mm_unpackhi_epi8(c, zero));
        store_block(out + 48, _mm_unpacklo_epi8(d, zero));
        store_block(out + 56, _mm_unpackhi_epi8(d, zero));
    }
    for (; done != blocks; ++done, in += 16, out += 16) {
        const __m128i v = load_block(in);
        if (_mm_movemask_epi8(v) != 0)
            break;
        store_block(out, _mm_unpacklo_epi8(v, zero));
        store_block(out + 8, _mm_unpackhi_epi8(v, zero));
    }
    return done;
}

inline std::size_t narrow_ascii_blocks(const wide_char* in, char* out, std::size_t blocks) noexcept
{
    const __m128i high = lanes16(0xFF80);
    const __m128i zero = _mm_setzero_si128();
    const auto ascii = [&](__m128i v) {
        return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero)) == 0xFFFF;
    };
    std::size_t done = 0;
    for (; blocks - done >= 4; done += 4, in += 64, out += 64) {
        const __m128i a = load_block(in);
        const __m128i b = load_block(in + 8);
        const __m128i c = load_block(in + 16);
        const __m128i d = load_block(in + 24);
        const __m128i e = load_block(in + 32);
        const __m128i f = load_block(in + 40);
        const __m128i g = load_block(in + 48);
        const __m128i h = load_block(in + 56);
        if (!ascii(_mm_or_si128(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)),
                                _mm_or_si128(_mm_or_si128(e, f), _mm_or_si128(g, h)))))
            break;
        store_block(out, _mm_packus_epi16(a, b));
        store_block(out + 16, _mm_packus_epi16(c, d));
        store_block(out + 32, _mm_packus_epi16(e, f));
        store_block(out + 48, _mm_packus_epi16(g, h));
    }
    for (; done != blocks; ++done, in += 16, out += 16) {
        const __m128i a = load_block(in);
        const __m128i b = load_block(in + 8);
        if (!ascii(_mm_or_si128(a, b)))
            break;
        store_block(out, _mm_packus_epi16(a, b));
    }
    return done;
}

// Bytes that each make one unit by themselves: ASCII, and, as U+FFFD, every
// byte that cannot start a sequence or starts one that the next byte already
// breaks. The prefix of such bytes ends at a lead byte followed by a
// continuation byte, and before a lead byte that ends the block, whose
// follower it cannot see. Ill-formed text such as random bytes is made mostly
// of them.
inline std::size_t decode_single_bytes_16(const char* in, wide_char* out) noexcept
{
    const __m128i v = load_block(in);
    const __m128i zero = _mm_setzero_si128();
    // Bytes compare as signed: 80..BF is -128..-65, C2..F4 is -62..-12.
    const __m128i continuation = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
    const __m128i lead =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-11)));
    const auto leads = static_cast<unsigned>(_mm_movemask_epi8(lead));
    const auto followed = static_cast<unsigned>(_mm_movemask_epi8(continuation)) >> 1;
    const unsigned starts = (leads & followed) | (leads & 0x8000);
    const __m128i non_ascii = _mm_cmplt_epi8(v, zero);
    const __m128i replacement = lanes16(0xFFFD);
    const __m128i low = _mm_unpacklo_epi8(non_ascii, non_ascii);
    const __m128i high = _mm_unpackhi_epi8(non_ascii, non_ascii);
    store_block(out, _mm_or_si128(_mm_andnot_si128(low, _mm_unpacklo_epi8(v, zero)),
                                  _mm_and_si128(low, replacement)));
    store_block(out + 8, _mm_or_si128(_mm_andnot_si128(high, _mm_unpackhi_epi8(v, zero)),
                                      _mm_and_si128(high, replacement)));
    return starts == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(starts));
}

// The two-byte letters at even offsets of a block (lead C2..DF, then a
// continuation): returns their bytes and writes their units, and past them
// whatever. `in` has a whole block.
[[gnu::always_inline]] inline unsigned decode_two_byte_8(const char* in, wide_char* out) noexcept
{
    const __m128i v = load_block(in);
    // A lane of lead and continuation, masked to 80C2..80DF, moves by the
    // addition to the top of the signed range, which one comparison finds.
    const __m128i pair =
        _mm_cmpgt_epi16(_mm_add_epi16(_mm_and_si128(v, lanes16(0xC0FF)), lanes16(0x7FFF - 0x80DF)),
                        lanes16(0x7FFF - 0x80DF + 0x80C1));
    store_block(out, _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, lanes16(0x1F)), 6),
                                  _mm_and_si128(_mm_srli_epi16(v, 8), lanes16(0x3F))));
    return static_cast<unsigned>(__builtin_ctz(~static_cast<unsigned>(_mm_movemask_epi8(pair))));
}

inline std::size_t narrow_ascii_8(const wide_char* in, char* out) noexcept
{
    const __m128i v = load_block(in);
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, lanes16(0xFF80)), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
    return leading_lanes(static_cast<unsigned>(_mm_movemask_epi8(ascii)));
}

// Units from U+0080 to U+7FFF saturate to bytes from 0x80 up in an unsigned
// pack, and units from U+8000 up to negative bytes in a signed one.
inline std::size_t narrow_ascii_16(const wide_char* in, char* out) noexcept
{
    const __m128i a = load_block(in);
    const __m128i b = load_block(in + 8);
    const __m128i bytes = _mm_packus_epi16(a, b);
    store_block(out, bytes);
    const auto wide =
        static_cast<unsigned>(_mm_movemask_epi8(bytes) | _mm_movemask_epi8(_mm_packs_epi16(a, b)));
    return static_cast<std::size_t>(__builtin_ctz(wide | 0x10000));
}

inline __m128i lanes32(std::uint32_t value) noexcept
{
    return _mm_set1_epi32(static_cast<int>(value));
}

// Leading ones of a movemask of 32-bit lanes, in lanes.
inline std::size_t leading_quads(unsigned mask) noexcept
{
    return mask == 0xFFFF ? 4 : static_cast<std::size_t>(__builtin_ctz(~mask)) / 4;
}

// Four-byte sequences at every offset divisible by four, as surrogate pairs.
inline std::size_t decode_four_byte_4(const char* in, wide_char* out) noexcept
{
    const __m128i v = load_block(in);
    const __m128i form =
        _mm_cmpeq_epi32(_mm_and_si128(v, lanes32(0xC0C0C0F8)), lanes32(0x808080F0));
    const __m128i cp = _mm_or_si128(
        _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, lanes32(0x07)), 18),
                     _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(v, 8), lanes32(0x3F)), 12)),
        _mm_or_si128(_mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(v, 16), lanes32(0x3F)), 6),
                     _mm_and_si128(_mm_srli_epi32(v, 24), lanes32(0x3F))));
    // Past U+FFFF and up to U+10FFFF: the offset from U+10000 fits 20 bits.
    const __m128i offset = _mm_sub_epi32(cp, lanes32(0x10000));
    const __m128i in_range = _mm_cmpeq_epi32(_mm_srli_epi32(offset, 20), _mm_setzero_si128());
    const __m128i high = _mm_or_si128(_mm_srli_epi32(offset, 10), lanes32(0xD800));
    const __m128i low = _mm_or_si128(_mm_and_si128(offset, lanes32(0x3FF)), lanes32(0xDC00));
    store_block(out, _mm_or_si128(high, _mm_slli_epi32(low, 16)));
    return leading_quads(static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(form, in_range))));
}

// Surrogate pairs at every even offset, four bytes each.
inline std::size_t encode_pairs_4(const wide_char* in, char* out) noexcept
{
    const __m128i v = load_block(in);
    const __m128i pairs =
        _mm_cmpeq_epi32(_mm_and_si128(v, lanes32(0xFC00FC00)), lanes32(0xDC00D800));
    const __m128i cp =
        _mm_add_epi32(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, lanes32(0x3FF)), 10),
                                   _mm_and_si128(_mm_srli_epi32(v, 16), lanes32(0x3FF))),
                      lanes32(0x10000));
    const __m128i continuation = lanes32(0x80);
    const __m128i first = _mm_or_si128(_mm_srli_epi32(cp, 18), lanes32(0xF0));
    const __m128i second =
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(cp, 12), lanes32(0x3F)), continuation);
    const __m128i third =
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(cp, 6), lanes32(0x3F)), continuation);
    const __m128i fourth = _mm_or_si128(_mm_and_si128(cp, lanes32(0x3F)), continuation);
    store_block(out,
                _mm_or_si128(_mm_or_si128(first, _mm_slli_epi32(second, 8)),
                             _mm_or_si128(_mm_slli_epi32(third, 16), _mm_slli_epi32(fourth, 24))));
    return leading_quads(static_cast<unsigned>(_mm_movemask_epi8(pairs)));
}

// The bytes of eight units outside the surrogates, four per unit with the
// unused ones last, and their widths; returns the movemask of the ASCII units.
inline unsigned mixed_unit_bytes(__m128i v, std::uint32_t* bytes, std::uint16_t* width) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i below_800 = _mm_cmpeq_epi16(_mm_and_si128(v, lanes16(0xF800)), zero);
    const __m128i below_80 = _mm_cmpeq_epi16(_mm_and_si128(v, lanes16(0xFF80)), zero);
    const __m128i last = _mm_or_si128(_mm_and_si128(v, lanes16(0x3F)), lanes16(0x80));
    const __m128i middle =
        _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), lanes16(0x3F)), lanes16(0x80));
    const __m128i three =
        _mm_or_si128(_mm_or_si128(_mm_srli_epi16(v, 12), lanes16(0xE0)), _mm_slli_epi16(middle, 8));
    const __m128i two =
        _mm_or_si128(_mm_or_si128(_mm_srli_epi16(v, 6), lanes16(0xC0)), _mm_slli_epi16(last, 8));
    __m128i first = _mm_xor_si128(three, _mm_and_si128(_mm_xor_si128(three, two), below_800));
    first = _mm_xor_si128(first, _mm_and_si128(_mm_xor_si128(first, v), below_80));
    store_block(bytes, _mm_unpacklo_epi16(first, last));
    store_block(bytes + 4, _mm_unpackhi_epi16(first, last));
    store_block(width, _mm_add_epi16(_mm_add_epi16(lanes16(3), below_800), below_80));
    return static_cast<unsigned>(_mm_movemask_epi8(below_80));
}

// Up to eight units outside the surrogates, of any width, ahead of the next
// surrogate; returns the units taken, advances `out` past their bytes and
// tells whether all eight were ASCII. Each unit's bytes are made in the
// registers without a branch on its width, stored four at a time, and the
// output advanced by the width: text that mixes widths within every word
// does not mispredict at each change.
inline std::size_t encode_mixed_8(const wide_char* in, char*& out, bool& ascii) noexcept
{
    const __m128i v = load_block(in);
    const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(v, lanes16(0xF800)), lanes16(0xD800));
    const std::size_t n =
        leading_lanes(~static_cast<unsigned>(_mm_movemask_epi8(surrogate)) & 0xFFFF);
    std::uint32_t bytes[8];
    std::uint16_t width[8];
    ascii = mixed_unit_bytes(v, bytes, width) == 0xFFFF;
    char* p = out;
    if (n == 8) {
        // Unrolled for the usual whole block.
        for (std::size_t k = 0; k < 8; ++k) {
            std::memcpy(p, &bytes[k], sizeof bytes[k]);
            p += width[k];
        }
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            std::memcpy(p, &bytes[k], sizeof bytes[k]);
            p += width[k];
        }
    }
    out = p;
    return n;
}

// The units of a block from `from` on, as encode_mixed_8 takes them, but the
// last stored as three bytes: they need only three bytes of room for each.
inline std::size_t encode_mixed_tail(const wide_char* block, std::size_t from, char*& out) noexcept
{
    const __m128i v = load_block(block);
    const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(v, lanes16(0xF800)), lanes16(0xD800));
    const unsigned after =
        (static_cast<unsigned>(_mm_movemask_epi8(surrogate)) | 0x10000) >> (2 * from);
    const std::size_t stop = from + static_cast<unsigned>(__builtin_ctz(after)) / 2;
    if (stop == from)
        return 0;
    std::uint32_t bytes[8];
    std::uint16_t width[8];
    mixed_unit_bytes(v, bytes, width);
    char* p = out;
    for (std::size_t k = from; k + 1 != stop; ++k) {
        std::memcpy(p, &bytes[k], sizeof bytes[k]);
        p += width[k];
    }
    std::memcpy(p, &bytes[stop - 1], 3);
    out = p + width[stop - 1];
    return stop - from;
}

inline void copy_32(char* to, const char* from) noexcept
{
    store_block(to, load_block(from));
    store_block(to + 16, load_block(from + 16));
}

// Closes the holes of a block of short units written at `pos` and kept in
// `bytes`, `length` bytes with the holes: the run after a hole at unit h
// starts at 2 * h + 2 and lands as many bytes lower as holes came before it
// and this one. Returns the end of the bytes kept, which drops by one at each
// hole; the runs are placed from it, so that no pointer goes below `pos`.
inline char* close_holes(char* pos, const char* bytes, unsigned holes, std::size_t length) noexcept
{
    char* end = pos + length;
    for (; holes != 0; holes &= holes - 1) {
        const std::size_t twice =
            2 * static_cast<std::size_t>(static_cast<unsigned>(__builtin_ctz(holes)));
        copy_32(end - (length - 1 - twice), bytes + 2 + twice);
        --end;
    }
    return end;
}

// Units below U+0800, of one byte or two, as in Cyrillic, Greek, Hebrew or
// Arabic prose with the spaces and punctuation between its words, sixteen at
// a time while 16 units of source and 64 bytes of room remain. A block's
// bytes are made in the registers as two per unit, the second of an ASCII
// unit being a hole; the holes, about one a word, are closed by copying the
// runs between them 32 bytes at a time, each run landing one byte lower than
// the one before. Four ASCII units in a row begin ASCII text, which the ASCII
// loops take faster than one hole each: the run stops there, and at a wider
// unit.
inline void encode_short_blocks(const wide_char*& cursor_ref, const wide_char* end, char*& pos_ref,
                                std::size_t& room_ref) noexcept
{
    const wide_char* cursor = cursor_ref;
    char* pos = pos_ref;
    const wide_char* const last = end - 16;
    char* const limit = pos + (room_ref - 64);
    // Runs are copied whole from anywhere in the first half; the second half
    // is only ever read past their ends.
    alignas(16) char bytes[64] = {};
    for (;;) {
        const __m128i v = load_block(cursor);
        const __m128i w = load_block(cursor + 8);
        // Bytes of the units packed with saturation, one per unit: 0xFF for
        // each unit from U+0080 up (compared as signed lanes, so units from
        // U+8000 up are not marked, and end the run before they are used);
        // the bits from bit 6 up, which reach 0x20 exactly from U+0800 up;
        // and, below, the low six bits.
        const __m128i wide =
            _mm_packs_epi16(_mm_cmpgt_epi16(v, lanes16(0x7F)), _mm_cmpgt_epi16(w, lanes16(0x7F)));
        const __m128i above = _mm_packus_epi16(_mm_srli_epi16(v, 6), _mm_srli_epi16(w, 6));
        // Every lead byte is above every ASCII byte, so the lower of the two
        // is the ASCII byte where the unit is one; its trail is the hole.
        const __m128i lead =
            _mm_min_epu8(_mm_or_si128(_mm_packus_epi16(v, w), wide),
                         _mm_or_si128(above, _mm_set1_epi8(static_cast<char>(0xC0))));
        const __m128i below =
            _mm_packus_epi16(_mm_and_si128(v, lanes16(0x3F)), _mm_and_si128(w, lanes16(0x3F)));
        const __m128i trail = _mm_or_si128(below, _mm_set1_epi8(static_cast<char>(0x80)));
        const __m128i low = _mm_unpacklo_epi8(lead, trail);
        const __m128i high = _mm_unpackhi_epi8(lead, trail);
        store_block(pos, low);
        store_block(pos + 16, high);
        store_block(bytes, low);
        store_block(bytes + 16, high);
        const unsigned ascii = static_cast<unsigned>(_mm_movemask_epi8(wide)) ^ 0xFFFF;
        const auto longer =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_adds_epu8(above, _mm_set1_epi8(0x60))));
        const unsigned pairs = ascii & (ascii >> 1);
        const unsigned stop = longer | (pairs & (pairs >> 2));
        if (stop != 0) {
            const auto n = static_cast<unsigned>(__builtin_ctz(stop));
            pos = close_holes(pos, bytes, ascii & ((1u << n) - 1), 2 * n);
            cursor += n;
            break;
        }
        pos = close_holes(pos, bytes, ascii, 32);
        cursor += 16;
        if (cursor > last || pos > limit)
            break;
    }
    room_ref -= static_cast<std::size_t>(pos - pos_ref);
    cursor_ref = cursor;
    pos_ref = pos;
}
#else

inline bool ascii_block(const char* in) noexcept
{
    return all_ascii(in);
}

inline bool ascii_block(const wide_char* in) noexcept
{
    return all_ascii(in);
}

inline std::size_t widen_ascii_16(const char* in, wide_char* out) noexcept
{
    std::size_t n = 16;
    for (std::size_t i = 0; i < 16; ++i) {
        const auto byte = static_cast<unsigned char>(in[i]);
        out[i] = byte;
        if (byte >= 0x80 && n == 16)
            n = i;
    }
    return n;
}

inline std::size_t decode_single_bytes_16(const char* in, wide_char* out) noexcept
{
    std::size_t n = 0;
    for (; n < 16; ++n) {
        const auto byte = static_cast<unsigned char>(in[n]);
        const bool lead = byte >= 0xC2 && byte <= 0xF4;
        if (lead && (n == 15 || is_continuation(static_cast<unsigned char>(in[n + 1]))))
            break;
        out[n] = byte < 0x80 ? byte : static_cast<wide_char>(replacement_character);
    }
    return n;
}

inline unsigned decode_two_byte_8(const char* in, wide_char* out) noexcept
{
    unsigned n = 0;
    for (; n < 16; n += 2) {
        const unsigned lead = static_cast<unsigned char>(in[n]);
        const unsigned second = static_cast<unsigned char>(in[n + 1]);
        if (lead < 0xC2 || lead > 0xDF || !is_continuation(second))
            break;
        out[n / 2] = static_cast<wide_char>(((lead & 0x1Fu) << 6) | (second & 0x3Fu));
    }
    return n;
}

inline std::size_t narrow_ascii_8(const wide_char* in, char* out) noexcept
{
    std::size_t n = 0;
    for (; n < 8 && static_cast<std::uint16_t>(in[n]) < 0x80; ++n)
        out[n] = static_cast<char>(in[n]);
    return n;
}

inline std::size_t narrow_ascii_16(const wide_char* in, char* out) noexcept
{
    const std::size_t n = narrow_ascii_8(in, out);
    return n == 8 ? 8 + narrow_ascii_8(in + 8, out + 8) : n;
}

inline std::size_t widen_ascii_blocks(const char* in, wide_char* out, std::size_t blocks) noexcept
{
    std::size_t done = 0;
    while (done != blocks && widen_ascii_16(in + 16 * done, out + 16 * done) == 16)
        ++done;
    return done;
}

inline std::size_t narrow_ascii_blocks(const wide_char* in, char* out, std::size_t blocks) noexcept
{
    std::size_t done = 0;
    while (done != blocks && narrow_ascii_16(in + 16 * done, out + 16 * done) == 16)
        ++done;
    return done;
}

inline bool surrogate_pair(const wide_char* in, std::uint32_t& bytes) noexcept;

inline std::size_t decode_four_byte_4(const char* in, wide_char* out) noexcept
{
    std::size_t n = 0;
    for (std::uint32_t cp; n < 4 && four_byte_sequence(in + 4 * n, cp); ++n)
        utf16_put_code_point(cp, out + 2 * n);
    return n;
}

inline std::size_t encode_pairs_4(const wide_char* in, char* out) noexcept
{
    std::size_t n = 0;
    for (std::uint32_t bytes; n < 4 && surrogate_pair(in + 2 * n, bytes); ++n)
        std::memcpy(out + 4 * n, &bytes, sizeof bytes);
    return n;
}

#endif

// A unit from U+0080 up outside the surrogates as its two bytes or three,
// lowest first, selected by a mask rather than a branch: text that mixes
// widths within every word would mispredict at each change. Below U+0800 the
// two-byte form is the three-byte form without its lead, with the lead's bit
// 6 set.
inline std::uint32_t letter_bytes(std::uint32_t unit) noexcept
{
    const std::uint32_t three = unit >= 0x800;
    const std::uint32_t as_three =
        0x8080E0 | (unit >> 12) | (((unit >> 6) & 0x3F) << 8) | ((unit & 0x3F) << 16);
    const std::uint32_t as_two = (as_three >> 8) | 0x40;
    return as_two ^ ((as_two ^ as_three) & (0 - three));
}

// One unit outside the surrogates as one to three bytes, stored as four,
// ASCII selected by a mask too.
inline char* put_bmp_unit(std::uint32_t unit, char* out) noexcept
{
    const std::uint32_t two = unit >= 0x80;
    const std::uint32_t three = unit >= 0x800;
    const std::uint32_t bytes = unit ^ ((unit ^ letter_bytes(unit)) & (0 - two));
    std::memcpy(out, &bytes, sizeof bytes);
    return out + 1 + two + three;
}

// The same for a unit from U+0080 up, without the choice of ASCII: the
// letters between ASCII that call it are never ASCII.
inline char* put_letter(std::uint32_t unit, char* out) noexcept
{
    const std::uint32_t three = unit >= 0x800;
    const std::uint32_t bytes = letter_bytes(unit);
    std::memcpy(out, &bytes, sizeof bytes);
    return out + 2 + three;
}

#if !defined(__SSE2__)
inline void encode_short_blocks(const wide_char*& cursor, const wide_char* end, char*& pos,
                                std::size_t& room) noexcept
{
    const auto unit = [&](std::ptrdiff_t k) { return static_cast<std::uint16_t>(cursor[k]); };
    while (end - cursor >= 4 && room >= 4 && unit(0) < 0x800 &&
           (unit(0) | unit(1) | unit(2) | unit(3)) >= 0x80) {
        char* const out = put_bmp_unit(unit(0), pos);
        room -= static_cast<std::size_t>(out - pos);
        pos = out;
        ++cursor;
    }
}

inline std::size_t encode_mixed_8(const wide_char* in, char*& out, bool& ascii) noexcept
{
    std::size_t n = 0;
    ascii = true;
    for (; n < 8 && (static_cast<std::uint16_t>(in[n]) & 0xF800) != 0xD800; ++n) {
        ascii = ascii && static_cast<std::uint16_t>(in[n]) < 0x80;
        out = put_bmp_unit(static_cast<std::uint16_t>(in[n]), out);
    }
    ascii = ascii && n == 8;
    return n;
}

inline std::size_t encode_mixed_tail(const wide_char* block, std::size_t from, char*& out) noexcept
{
    std::size_t k = from;
    for (; k < 8 && (static_cast<std::uint16_t>(block[k]) & 0xF800) != 0xD800; ++k)
        out = utf8_put_code_point(static_cast<std::uint16_t>(block[k]), out);
    return k - from;
}
#endif

// A letter of two or three bytes; `in` has at least four.
inline bool letter(const char* in, std::uint32_t& cp, unsigned& width) noexcept
{
    const unsigned lead = static_cast<unsigned char>(in[0]);
    const unsigned second = static_cast<unsigned char>(in[1]);
    if (lead >= 0xC2 && lead < 0xE0) {
        cp = ((lead & 0x1Fu) << 6) | (second & 0x3Fu);
        width = 2;
        return is_continuation(second);
    }
    width = 3;
    return three_byte_sequence(in, cp);
}

// Such a letter, then an ASCII byte; `in` has at least five bytes.
inline bool lone_letter(const char* in, std::uint32_t& cp, unsigned& width) noexcept
{
    return letter(in, cp, width) && static_cast<unsigned char>(in[width]) < 0x80;
}

// One or two such letters, then an ASCII byte, as in Latin text: true with
// the first letter; `in` has at least seven bytes.
inline bool latin_letters(const char* in, std::uint32_t& cp, unsigned& width) noexcept
{
    if (!letter(in, cp, width))
        return false;
    std::uint32_t next;
    unsigned next_width;
    return static_cast<unsigned char>(in[width]) < 0x80 ||
           lone_letter(in + width, next, next_width);
}

// ASCII at the start of the source, or of a block loop's stretch, in whole
// blocks and then the ASCII prefix of the next: inline in the caller, so that
// ASCII text, such as most file names, costs no call.
template <typename In, typename Out>
[[gnu::always_inline]] inline void ascii_prefix(const In*& cursor, const In* end, Out*& pos,
                                                std::size_t& room) noexcept
{
    const std::size_t blocks = std::min(static_cast<std::size_t>(end - cursor), room) / 16;
    std::size_t n;
    if constexpr (sizeof(In) == 1) {
        n = 16 * widen_ascii_blocks(cursor, pos, blocks);
        if (n != 16 * blocks)
            n += widen_ascii_16(cursor + n, pos + n);
    } else {
        n = 16 * narrow_ascii_blocks(cursor, pos, blocks);
        if (n != 16 * blocks)
            n += narrow_ascii_16(cursor + n, pos + n);
    }
    cursor += n;
    pos += n;
    room -= n;
}

// The bulk of a conversion from UTF-8, while 16 bytes of source and 16 units
// of room remain: whole blocks and their leading runs where the text allows,
// one sequence at a time otherwise, and the rule itself for ill-formed input,
// which here can never be cut off by the end. Each kind of text loops on its
// own while the text stays of its kind: ASCII, Latin text with marks,
// alphabetic text of two-byte letters, syllabic text of three-byte letters,
// and four-byte sequences.
[[gnu::always_inline]] inline void decode_blocks(const char*& cursor_ref, const char* end,
                                                 wide_char*& pos_ref,
                                                 std::size_t& room_ref) noexcept
{
    // Locals, which the stores into the output cannot be taken to change.
    const char* cursor = cursor_ref;
    wide_char* pos = pos_ref;
    std::size_t room = room_ref;
    const auto open = [&](std::size_t source, std::size_t units) {
        return end - cursor >= static_cast<std::ptrdiff_t>(source) && room >= units;
    };
    // The last cursor at which a block of source and of room remains, for a
    // loop whose every step takes as many bytes as units or more.
    const auto block_stop = [&] {
        return cursor + std::min(static_cast<std::size_t>(end - cursor) - 16, room - 16);
    };
    while (open(16, 16)) {
        const unsigned lead = static_cast<unsigned char>(*cursor);
        std::uint32_t cp;
        std::size_t n;
        if (lead < 0x80) {
            ascii_prefix(cursor, end, pos, room);
            continue;
        }
        if (lead < 0xC2 || lead > 0xF4 || !is_continuation(static_cast<unsigned char>(cursor[1]))) {
            n = decode_single_bytes_16(cursor, pos);
            cursor += n;
            pos += n;
            room -= n;
            continue;
        }
        // Latin text: ASCII with letters of two or three bytes, one or two
        // in a row, each taken on its own between blocks of ASCII.
        unsigned width;
        if (lone_letter(cursor, cp, width)) {
            const char* const stop = block_stop();
            wide_char* const start = pos;
            for (;;) {
                *pos++ = static_cast<wide_char>(cp);
                cursor += width;
                if (cursor > stop)
                    break;
                if (static_cast<unsigned char>(*cursor) >= 0x80) {
                    // The second of two, followed by ASCII.
                    if (!lone_letter(cursor, cp, width))
                        break;
                    continue;
                }
                n = widen_ascii_16(cursor, pos);
                cursor += n;
                pos += n;
                if (n == 16 || cursor > stop || !latin_letters(cursor, cp, width))
                    break;
            }
            room -= static_cast<std::size_t>(pos - start);
            continue;
        }
        // Alphabetic text, as Cyrillic, Greek, Arabic or Hebrew: words of
        // two-byte letters, the spaces and punctuation between them and
        // ASCII runs shorter than a block, and lone three-byte letters or
        // marks of punctuation.
        if (lead < 0xE0) {
            const char* const stop = block_stop();
            wide_char* const start = pos;
            while (cursor <= stop) {
                // The letters of a word, then the ASCII byte after them: the
                // space between words.
                const unsigned letters = decode_two_byte_8(cursor, pos);
                if (letters == 16) {
                    cursor += 16;
                    pos += 8;
                    continue;
                }
                cursor += letters;
                pos += letters / 2;
                // A branch rather than arithmetic on the byte: the space is
                // there after nearly every word, and a prediction does not
                // wait for the load as the next step's address would.
                if (static_cast<unsigned char>(*cursor) >= 0x80) {
                    if (cursor > stop)
                        break;
                    std::uint32_t after;
                    if (!three_byte_sequence(cursor, cp) || three_byte_sequence(cursor + 3, after))
                        break;
                    *pos++ = static_cast<wide_char>(cp);
                    cursor += 3;
                    continue;
                }
                *pos++ = static_cast<unsigned char>(*cursor++);
                // ASCII after the space: one more, as after a comma, then a
                // run shorter than a block, which goes on with the words
                // around it.
                if (cursor > stop || static_cast<unsigned char>(*cursor) >= 0x80)
                    continue;
                if (static_cast<unsigned char>(cursor[1]) >= 0x80) {
                    *pos++ = static_cast<unsigned char>(*cursor++);
                    continue;
                }
                n = widen_ascii_16(cursor, pos);
                cursor += n;
                pos += n;
                // A long run of ASCII, or a lone letter after a few ASCII
                // ones, is Latin text, which the loop above takes faster.
                if (n == 16 ||
                    (n >= 3 && cursor <= stop && static_cast<unsigned char>(cursor[2]) < 0x80))
                    break;
            }
            room -= static_cast<std::size_t>(pos - start);
            continue;
        }
        // Syllabic text, as Chinese, Japanese, Korean, Hindi or Thai: one
        // three-byte letter at a time, with the space between words and
        // ASCII runs shorter than a block. Each letter moves the cursor by
        // three, so the next letter's load waits for nothing but a
        // predicted test: blocks of five letters made in the registers,
        // whose length came from their own bytes, took fewer instructions
        // and more time.
        if (lead < 0xF0 && three_byte_sequence(cursor, cp)) {
            const char* const stop = block_stop();
            wide_char* const start = pos;
            for (;;) {
                *pos++ = static_cast<wide_char>(cp);
                cursor += 3;
                if (cursor > stop)
                    break;
                if (three_byte_sequence(cursor, cp))
                    continue;
                if (static_cast<unsigned char>(*cursor) >= 0x80)
                    break;
                *pos++ = static_cast<unsigned char>(*cursor++);
                if (three_byte_sequence(cursor, cp))
                    continue;
                if (cursor > stop || static_cast<unsigned char>(*cursor) >= 0x80)
                    break;
                n = widen_ascii_16(cursor, pos);
                cursor += n;
                pos += n;
                if (n == 16 || cursor > stop || !three_byte_sequence(cursor, cp))
                    break;
            }
            room -= static_cast<std::size_t>(pos - start);
            continue;
        }
        if (lead >= 0xF0 && four_byte_sequence(cursor, cp)) {
            do {
                while (open(16, 16) && decode_four_byte_4(cursor, pos) == 4) {
                    cursor += 16;
                    pos += 8;
                    room -= 8;
                }
                if (!open(16, 16) || !four_byte_sequence(cursor, cp))
                    break;
                pos = utf16_put_code_point(cp, pos);
                cursor += 4;
                room -= 2;
            } while (open(16, 16) && four_byte_sequence(cursor, cp));
            continue;
        }
        cp = utf8_next_code_point(cursor, end);
        *pos++ = static_cast<wide_char>(cp >= cp_truncated ? replacement_character : cp);
        --room;
    }
    cursor_ref = cursor;
    pos_ref = pos;
    room_ref = room;
}

inline bool surrogate_pair(const wide_char* in, std::uint32_t& bytes) noexcept
{
    const std::uint32_t high = static_cast<std::uint16_t>(in[0]);
    const std::uint32_t low = static_cast<std::uint16_t>(in[1]);
    const std::uint32_t cp = 0x10000 + (((high & 0x3FF) << 10) | (low & 0x3FF));
    bytes = (0xF0 | (cp >> 18)) | ((0x80 | ((cp >> 12) & 0x3F)) << 8) |
            ((0x80 | ((cp >> 6) & 0x3F)) << 16) | ((0x80 | (cp & 0x3F)) << 24);
    return (high & 0xFC00) == 0xD800 && (low & 0xFC00) == 0xDC00;
}

// Whether a letter begins text of ASCII with letters alone or in twos among
// it: one of the next two units is ASCII after a letter of two bytes, both
// are after one of three, as between the short words of Korean prose the
// gaps are of one space.
inline bool sparse_ahead(const wide_char* cursor, std::uint32_t unit) noexcept
{
    const bool first = static_cast<std::uint16_t>(cursor[1]) < 0x80;
    const bool second = static_cast<std::uint16_t>(cursor[2]) < 0x80;
    return unit < 0x800 ? first || second : first && second;
}

// Letters of any width outside the surrogates, one at a time, each with the
// ASCII after it in one block: accented Latin text, whose letters of two or
// three bytes come alone or in twos between runs of ASCII. The run ends at a
// block of ASCII, a surrogate, or two letters in a row, which may begin
// text of such letters, as a word of Cyrillic or Greek.
inline void encode_sparse(const wide_char*& cursor_ref, const wide_char* end, char*& pos_ref,
                          std::size_t& room_ref) noexcept
{
    const wide_char* cursor = cursor_ref;
    char* pos = pos_ref;
    char* const limit = pos + (room_ref - 32);
    std::uint32_t unit = static_cast<std::uint16_t>(*cursor);
    for (;;) {
        pos = put_letter(unit, pos);
        ++cursor;
        if (end - cursor < 16 || pos > limit)
            break;
        const std::size_t n = narrow_ascii_16(cursor, pos);
        cursor += n;
        pos += n;
        if (n == 0 || n == 16 || end - cursor < 16 || pos > limit)
            break;
        unit = static_cast<std::uint16_t>(*cursor);
        if ((unit & 0xF800) == 0xD800)
            break;
    }
    room_ref -= static_cast<std::size_t>(pos - pos_ref);
    cursor_ref = cursor;
    pos_ref = pos;
}

// The bulk of a conversion from UTF-16, while 8 units of source and 32 bytes
// of room remain: ASCII blocks, letters with ASCII next to them one at a time
// with the ASCII after each, units below U+0800 sixteen at a time where 16
// units and 64 bytes remain, mixed widths eight units at a time, surrogate
// pairs in a loop of their own, and the rule for a lone surrogate.
[[gnu::always_inline]] inline void encode_blocks(const wide_char*& cursor_ref, const wide_char* end,
                                                 char*& pos_ref, std::size_t& room_ref) noexcept
{
    const wide_char* cursor = cursor_ref;
    char* pos = pos_ref;
    std::size_t room = room_ref;
    // Eight units make at most 24 bytes, the last of them stored as four.
    // The output position and the room change together, so that the room is
    // tested as a bound on the position.
    const wide_char* const last = end - 8;
    char* const limit = pos + (room - 32);
    const auto open = [&] { return cursor <= last && pos <= limit; };
    while (open()) {
        const std::uint32_t unit = static_cast<std::uint16_t>(*cursor);
        std::size_t n;
        if (unit < 0x80) {
            if (end - cursor >= 16) {
                n = narrow_ascii_16(cursor, pos);
                if (n == 16) {
                    const std::size_t blocks =
                        std::min(static_cast<std::size_t>(end - cursor) - 16, room - 16) / 16;
                    n += 16 * narrow_ascii_blocks(cursor + 16, pos + 16, blocks);
                }
            } else {
                n = narrow_ascii_8(cursor, pos);
            }
            cursor += n;
            pos += n;
            room -= n;
        } else if ((unit & 0xF800) != 0xD800 && sparse_ahead(cursor, unit)) {
            encode_sparse(cursor, end, pos, room);
        } else if (unit < 0x800 && end - cursor >= 16 && room >= 64) {
            encode_short_blocks(cursor, end, pos, room);
        } else if ((unit & 0xF800) != 0xD800) {
            // Mixed widths until a block of ASCII, which the loop above takes.
            char* const start = pos;
            bool ascii;
            do {
                n = encode_mixed_8(cursor, pos, ascii);
                cursor += n;
            } while (n == 8 && !ascii && open());
            room -= static_cast<std::size_t>(pos - start);
        } else if (std::uint32_t bytes; surrogate_pair(cursor, bytes)) {
            do {
                char* const start = pos;
                while (encode_pairs_4(cursor, pos) == 4) {
                    cursor += 8;
                    pos += 16;
                    if (cursor > last || pos > limit)
                        break;
                }
                room -= static_cast<std::size_t>(pos - start);
                if (!open() || !surrogate_pair(cursor, bytes))
                    break;
                std::memcpy(pos, &bytes, sizeof bytes);
                cursor += 2;
                pos += 4;
                room -= 4;
            } while (open() && surrogate_pair(cursor, bytes));
        } else {
            std::uint32_t cp = utf16_next_code_point(cursor, end);
            if (cp >= cp_truncated)
                cp = replacement_character;
            char* const out = utf8_put_code_point(cp, pos);
            room -= static_cast<std::size_t>(out - pos);
            pos = out;
        }
    }
    // The last letters, fewer than a block, as the end of the block of units
    // that ends with the source, over units already written, where the room
    // holds three bytes for each.
    const auto left = static_cast<std::size_t>(end - cursor);
    if (left - 1 < 7 && static_cast<std::uint16_t>(*cursor) >= 0x80 &&
        (static_cast<std::uint16_t>(*cursor) & 0xF800) != 0xD800 && room >= 3 * left &&
        end - cursor_ref >= 8) {
        char* const start = pos;
        cursor += encode_mixed_tail(end - 8, 8 - left, pos);
        room -= static_cast<std::size_t>(pos - start);
    }
    cursor_ref = cursor;
    pos_ref = pos;
    room_ref = room;
}

// The run that the lead byte calls for; true if it took anything.
inline bool decode_run(const char*& cursor, const char* end, wide_char*& pos,
                       std::size_t& room) noexcept
{
    const char* const start = cursor;
    const unsigned lead = static_cast<unsigned char>(*cursor);
    if (lead < 0x80)
        widen_ascii(cursor, end, pos, room);
    else if (lead < 0xC2)
        return false;
    else if (lead < 0xE0)
        decode_two_byte_run(cursor, end, pos, room);
    else if (lead < 0xF0)
        decode_three_byte_run(cursor, end, pos, room);
    else if (lead < 0xF5)
        decode_four_byte_run(cursor, end, pos, room);
    return cursor != start;
}

inline void narrow_ascii(const wide_char*& cursor, const wide_char* end, char*& pos,
                         std::size_t& room) noexcept
{
    while (end - cursor >= static_cast<std::ptrdiff_t>(block) && room >= block &&
           all_ascii(cursor)) {
        std::uint16_t units[block];
        std::memcpy(units, cursor, sizeof units);
        char bytes[block];
        for (std::size_t i = 0; i < block; ++i)
            bytes[i] = static_cast<char>(units[i]);
        std::memcpy(pos, bytes, sizeof bytes);
        cursor += block;
        pos += block;
        room -= block;
    }
}

// Units below U+0800, one byte or two each, four at a time: the bytes of all
// four are made at once, then stored two per unit with the output advanced by
// one or two, so that text mixing the two (words and the spaces between them)
// does not mispredict at every change. For a one-byte unit the second byte
// lies where the next write begins, which every path makes, the terminator
// included. Four ASCII units after the first block end the run where an ASCII
// block could follow, leaving them to it.
inline void encode_short_run(const wide_char*& cursor, const wide_char* end, char*& pos,
                             std::size_t& room) noexcept
{
    constexpr std::uint64_t lanes = 0x0001000100010001u;
    const std::size_t n = std::min({static_cast<std::size_t>(end - cursor), room / 2, 4 * block});
    const wide_char* in = cursor;
    char* out = pos;
    const wide_char* const stop = cursor + n;
    for (; stop - in >= 4; in += 4) {
        std::uint64_t quad = 0;
        for (std::size_t k = 0; k < 4; ++k)
            quad |= std::uint64_t{static_cast<std::uint16_t>(in[k])} << (16 * k);
        if ((quad & (0xF800 * lanes)) != 0)
            break;
        // Bit 15 of a lane is set for a unit of two bytes, 0x80 and up.
        const std::uint64_t two = ((quad + 0x7F80 * lanes) >> 15) & lanes;
        if (two == 0 && in != cursor && end - in >= static_cast<std::ptrdiff_t>(block))
            break;
        const std::uint64_t as_two = two * 0xFFFF;
        const std::uint64_t lead = ((quad >> 6) & (0x1F * lanes)) | (0xC0 * lanes);
        const std::uint64_t trail = (quad & (0x3F * lanes)) | (0x80 * lanes);
        const std::uint64_t bytes = ((quad & ~as_two) | (lead & as_two)) | (trail << 8);
        for (std::size_t k = 0; k < 4; ++k) {
            const auto pair = static_cast<std::uint16_t>(bytes >> (16 * k));
            std::memcpy(out, &pair, sizeof pair);
            out += 1 + ((two >> (16 * k)) & 1);
        }
    }
    // The block that stopped the loop may still begin with units of the run,
    // as in text that mixes them with units of three bytes.
    const wide_char* const last = in + std::min<std::ptrdiff_t>(stop - in, 3);
    for (; in != last; ++in) {
        const std::uint32_t unit = static_cast<std::uint16_t>(*in);
        if (unit >= 0x800)
            break;
        const std::uint32_t two = unit >= 0x80;
        out[0] = static_cast<char>(two ? 0xC0 | (unit >> 6) : unit);
        out[1] = static_cast<char>(0x80 | (unit & 0x3F));
        out += 1 + two;
    }
    room -= static_cast<std::size_t>(out - pos);
    pos = out;
    cursor = in;
}

inline void encode_three_byte_run(const wide_char*& cursor, const wide_char* end, char*& pos,
                                  std::size_t& room) noexcept
{
    for (; room >= 3 && cursor != end; room -= 3) {
        const std::uint32_t unit = static_cast<std::uint16_t>(*cursor);
        if (unit < 0x800 || (unit >= 0xD800 && unit <= 0xDFFF))
            break;
        pos[0] = static_cast<char>(0xE0 | (unit >> 12));
        pos[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        pos[2] = static_cast<char>(0x80 | (unit & 0x3F));
        pos += 3;
        ++cursor;
    }
}

inline void encode_pair_run(const wide_char*& cursor, const wide_char* end, char*& pos,
                            std::size_t& room) noexcept
{
    const std::size_t n = std::min(static_cast<std::size_t>(end - cursor) / 2, room / 4);
    const wide_char* in = cursor;
    char* out = pos;
    for (std::uint32_t bytes; in != cursor + 2 * n && surrogate_pair(in, bytes); in += 2) {
        std::memcpy(out, &bytes, sizeof bytes);
        out += 4;
    }
    room -= static_cast<std::size_t>(out - pos);
    pos = out;
    cursor = in;
}

// The run that the first unit calls for; true if it took anything.
inline bool encode_run(const wide_char*& cursor, const wide_char* end, char*& pos,
                       std::size_t& room) noexcept
{
    const wide_char* const start = cursor;
    const std::uint32_t unit = static_cast<std::uint16_t>(*cursor);
    if (unit < 0x800) {
        if (unit < 0x80)
            narrow_ascii(cursor, end, pos, room);
        if (cursor == start)
            encode_short_run(cursor, end, pos, room);
    } else if (unit < 0xD800 || unit > 0xDFFF) {
        encode_three_byte_run(cursor, end, pos, room);
    } else {
        encode_pair_run(cursor, end, pos, room);
    }
    return cursor != start;
}

// Fewer than 16 elements left, after at least 16: when the source's last
// block is ASCII throughout, the elements of it before the cursor made the
// last ones written, one each, so the whole block is converted again over
// them.
template <typename In, typename Out>
inline bool ascii_tail(const In*& cursor, const In* begin, const In* end, Out*& pos,
                       std::size_t& room) noexcept
{
    const auto left = static_cast<std::size_t>(end - cursor);
    if (left == 0 || left >= 16 || end - begin < 16 || room < left ||
        static_cast<std::make_unsigned_t<In>>(end[-1]) >= 0x80 || !ascii_block(end - 16))
        return false;
    if constexpr (sizeof(In) == 1)
        widen_ascii_16(end - 16, pos - (16 - left));
    else
        narrow_ascii_16(end - 16, pos - (16 - left));
    cursor = end;
    pos += left;
    room -= left;
    return true;
}

// Everything after the ASCII prefix, out of line, so that a call that the
// prefix finishes, as for most file names, pays for nothing more. Returns
// where the terminating zero lies, or null when a code point did not fit.
template <typename In, typename Out>
[[gnu::noinline]] Out* transcode_rest(const In* begin, const In* cursor, const In* end, Out* pos,
                                      std::size_t room) noexcept
{
    if constexpr (sizeof(In) == 1) {
        if (end - cursor >= 16 && room >= 16) {
            decode_blocks(cursor, end, pos, room);
            ascii_tail(cursor, begin, end, pos, room);
        }
    } else if (end - cursor >= 8 && room >= 32) {
        encode_blocks(cursor, end, pos, room);
        ascii_tail(cursor, begin, end, pos, room);
    }
    bool fitted = true;
    while (cursor != end) {
        std::uint32_t cp;
        std::size_t width;
        if constexpr (sizeof(In) == 1) {
            if (decode_run(cursor, end, pos, room))
                continue;
            cp = utf8_next_code_point(cursor, end);
            if (cp >= cp_truncated)
                cp = replacement_character;
            width = static_cast<std::size_t>(utf16_sequence_length(cp));
        } else {
            if (encode_run(cursor, end, pos, room))
                continue;
            cp = utf16_next_code_point(cursor, end);
            if (cp >= cp_truncated)
                cp = replacement_character;
            width = static_cast<std::size_t>(utf8_sequence_length(cp));
        }
        if (room < width) {
            fitted = false;
            break;
        }
        if constexpr (sizeof(In) == 1)
            pos = utf16_put_code_point(cp, pos);
        else
            pos = utf8_put_code_point(cp, pos);
        room -= width;
    }
    *pos = 0;
    return fitted ? pos : nullptr;
}

template <typename In, typename Out>
[[gnu::always_inline]] inline Out* transcode(Out* out, std::size_t capacity, const In* begin,
                                             const In* end) noexcept
{
    if (capacity == 0)
        return nullptr;
    std::size_t room = capacity - 1;
    Out* pos = out;
    const In* cursor = begin;
    ascii_prefix(cursor, end, pos, room);
    if (cursor == end || ascii_tail(cursor, begin, end, pos, room)) {
        *pos = 0;
        return pos;
    }
    return transcode_rest(begin, cursor, end, pos, room);
}

} // namespace transcode_runs

inline wide_char* transcode_to_utf16(wide_char* out, std::size_t capacity, const char* begin,
                                     const char* end) noexcept
{
    return transcode_runs::transcode(out, capacity, begin, end) != nullptr ? out : nullptr;
}

inline char* transcode_to_utf8(char* out, std::size_t capacity, const wide_char* begin,
                               const wide_char* end) noexcept
{
    return transcode_runs::transcode(out, capacity, begin, end) != nullptr ? out : nullptr;
}

// The same conversions for a caller that needs the length of the result,
// which a scan for the terminating zero would get wrong where the source
// holds zeros: they return where that zero lies, or null as above.
inline wide_char* transcode_to_utf16_end(wide_char* out, std::size_t capacity, const char* begin,
                                         const char* end) noexcept
{
    return transcode_runs::transcode(out, capacity, begin, end);
}

inline char* transcode_to_utf8_end(char* out, std::size_t capacity, const wide_char* begin,
                                   const wide_char* end) noexcept
{
    return transcode_runs::transcode(out, capacity, begin, end);
}

} // namespace quarn::narrowio::detail

#endif
