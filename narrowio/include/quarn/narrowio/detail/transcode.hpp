#ifndef QUARN_NARROWIO_DETAIL_TRANSCODE_HPP
#define QUARN_NARROWIO_DETAIL_TRANSCODE_HPP

#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/transcode_to_utf16.hpp>
#include <quarn/narrowio/detail/transcode_to_utf8.hpp>

#include <cstddef>
#include <cstdint>
#include <type_traits>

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
//
// Each direction's loops lie in a header of its own, transcode_to_utf16.hpp
// and transcode_to_utf8.hpp. The blocks they read come in two forms with the
// same functions: in SSE2 registers (the _sse2 headers), and element by
// element (the _plain ones) for a target without SSE2, which the tests and
// the fuzzers run too. What follows is shared by both directions.
//
// Where the speed of the SSE2 blocks depends on the processor is in text that
// mixes widths within its words: the alphabetic loop to UTF-16 branches at the
// space after each word, and encode_short_blocks to UTF-8 closes each hole
// that an ASCII unit leaves with a branch of its own. The instructions are the
// same everywhere; the branches are predicted better or worse, and worse
// still on a core shared with other work. Measured on AMD family 26 (EPYC of
// the Zen 5 generation) under load, Cyrillic ran to UTF-16 at 1.4 to 2.2
// times ICU from run to run, about the bar of 1.5, and Arabic and Hebrew prose
// to UTF-8 at 1.9 to 2.1 times the Windows call, about the bar of twice. So a
// processor with AVX-512 and its compress (VBMI2) takes a wide form of both
// loops instead, chosen at run time, which takes 32 elements without a branch
// on the words: there Cyrillic runs at 3 times ICU and more, and Arabic and
// Hebrew at more than ten times the Windows call. A processor without them
// keeps the SSE2 loops. The bench tables name the processor each figure was
// made on and the forms chosen for it.

namespace transcode_runs {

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
