#ifndef QUARN_NARROWIO_DETAIL_TRANSCODE_TO_UTF8_SSE2_HPP
#define QUARN_NARROWIO_DETAIL_TRANSCODE_TO_UTF8_SSE2_HPP

#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/transcode_sse2.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

// The blocks of a conversion from UTF-16 to UTF-8 in SSE2 registers. The plain
// form, transcode_to_utf8_plain.hpp, has the same functions with the same
// signatures.

namespace quarn::narrowio::detail::transcode_runs {

inline bool ascii_block(const wide_char* in) noexcept
{
    const __m128i high = lanes16(0xFF80);
    const __m128i v = _mm_or_si128(load_block(in), load_block(in + 8));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) ==
           0xFFFF;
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

} // namespace quarn::narrowio::detail::transcode_runs

#endif
