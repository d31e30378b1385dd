#ifndef QUARN_FUZZ_REFERENCE_CODECS_HPP
#define QUARN_FUZZ_REFERENCE_CODECS_HPP

// Decoders and encoders written here from the rules, index-based and with the
// smallest value of each length instead of the library's length test, so that
// they do not share the library's mistakes; and the property that no damage
// ever takes the character after it.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace quarn_fuzz {

constexpr std::uint32_t replacement = 0xFFFD;

inline bool is_surrogate(std::uint32_t cp)
{
    return cp >= 0xD800 && cp <= 0xDFFF;
}

struct decoded {
    std::vector<std::uint32_t> code_points;
    std::size_t damaged = 0; // U+FFFD put in for ill-formed input
    bool cut_at_end = false; // the last U+FFFD stands for a sequence the end cut off
};

inline void put_replacement(decoded& d)
{
    d.code_points.push_back(replacement);
    ++d.damaged;
}

// One U+FFFD for each byte that cannot start a sequence and for each complete
// sequence's lead byte when the sequence is overlong, a surrogate or above
// U+10FFFF; one for the lead and continuation bytes of a sequence broken by a
// byte that does not continue it, that byte being decoded afresh; one for a
// sequence cut off by the end.
inline decoded reference_decode_utf8(const unsigned char* s, std::size_t n)
{
    decoded d;
    std::size_t i = 0;
    while (i < n) {
        const unsigned lead = s[i];
        if (lead <= 0x7F) {
            d.code_points.push_back(lead);
            i += 1;
            continue;
        }
        std::size_t length;
        std::uint32_t smallest;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            smallest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            smallest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            smallest = 0x10000;
        } else {
            put_replacement(d);
            i += 1;
            continue;
        }

        std::uint32_t value = lead & (0xFFu >> (length + 1));
        std::size_t k = 1;
        while (k < length && i + k < n && s[i + k] >= 0x80 && s[i + k] <= 0xBF) {
            value = value << 6 | (s[i + k] & 0x3Fu);
            ++k;
        }
        if (k < length && i + k == n) {
            put_replacement(d);
            d.cut_at_end = true;
            i = n;
        } else if (k < length) {
            put_replacement(d);
            i += k;
        } else if (value < smallest || value > 0x10FFFF || is_surrogate(value)) {
            put_replacement(d);
            i += 1;
        } else {
            d.code_points.push_back(value);
            i += length;
        }
    }
    return d;
}

// One U+FFFD for each surrogate that is not half of a pair.
template <typename Unit> decoded reference_decode_utf16(const Unit* s, std::size_t n)
{
    const auto unit = [s](std::size_t i) {
        return std::uint32_t{static_cast<std::uint16_t>(s[i])};
    };
    decoded d;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t u = unit(i);
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        if (!is_surrogate(u)) {
            d.code_points.push_back(u);
        } else if (high && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            d.code_points.push_back(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else {
            put_replacement(d);
            d.cut_at_end = high && i + 1 == n;
        }
    }
    return d;
}

template <typename Unit> std::vector<Unit> reference_utf16(std::uint32_t cp)
{
    if (cp < 0x10000)
        return {static_cast<Unit>(cp)};
    return {static_cast<Unit>(0xD800 + ((cp - 0x10000) >> 10)),
            static_cast<Unit>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
}

inline std::vector<char> reference_utf8(std::uint32_t cp)
{
    const auto byte = [](std::uint32_t b) { return static_cast<char>(b); };
    if (cp < 0x80)
        return {byte(cp)};
    if (cp < 0x800)
        return {byte(0xC0 + (cp >> 6)), byte(0x80 + (cp & 0x3F))};
    if (cp < 0x10000)
        return {byte(0xE0 + (cp >> 12)), byte(0x80 + ((cp >> 6) & 0x3F)), byte(0x80 + (cp & 0x3F))};
    return {byte(0xF0 + (cp >> 18)), byte(0x80 + ((cp >> 12) & 0x3F)),
            byte(0x80 + ((cp >> 6) & 0x3F)), byte(0x80 + (cp & 0x3F))};
}

// The elements below 0x80 of a range, in order: what no damage may take away.
template <typename Element> std::vector<unsigned> ascii_of(const Element* begin, const Element* end)
{
    std::vector<unsigned> ascii;
    for (const Element* p = begin; p != end; ++p) {
        const auto value = static_cast<unsigned>(static_cast<std::make_unsigned_t<Element>>(*p));
        if (value < 0x80)
            ascii.push_back(value);
    }
    return ascii;
}

// The units of a UTF-16 range that are neither surrogates nor U+FFFD, and the
// code points below U+10000 other than U+FFFD of a well-formed UTF-8 range:
// every unit of the first kind must reach the output as the second kind.
template <typename Unit>
std::vector<std::uint32_t> units_outside_the_surrogates(const Unit* s, std::size_t n)
{
    std::vector<std::uint32_t> kept;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t u = static_cast<std::uint16_t>(s[i]);
        if (!is_surrogate(u) && u != replacement)
            kept.push_back(u);
    }
    return kept;
}

inline std::vector<std::uint32_t> code_points_below_the_pairs(const unsigned char* s, std::size_t n)
{
    std::vector<std::uint32_t> kept;
    for (std::uint32_t cp : reference_decode_utf8(s, n).code_points)
        if (cp < 0x10000 && cp != replacement)
            kept.push_back(cp);
    return kept;
}

} // namespace quarn_fuzz

#endif
