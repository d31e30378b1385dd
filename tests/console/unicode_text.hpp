/*
 * Draws random code points and encodes one list both as UTF-8, to feed a buffer, and as UTF-16, to
 * compare with its output. The encoders check nothing: they rely on values up to 0x10FFFF without
 * surrogates, which is what random_code_points returns.
 */
#ifndef QUARN_TESTS_CONSOLE_UNICODE_TEXT_HPP
#define QUARN_TESTS_CONSOLE_UNICODE_TEXT_HPP

// Encoders written apart from the library's codecs, so that the buffers'
// results are checked against an independent model.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace console_test {

inline std::string utf8_of(const std::vector<std::uint32_t>& code_points)
{
    std::string out;
    for (const std::uint32_t cp : code_points) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // For example 0xE9: the upper bits give C3, the low six give A9.
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            // 0x1F600 becomes F0 9F 98 80.
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

inline std::u16string utf16_of(const std::vector<std::uint32_t>& code_points)
{
    std::u16string out;
    for (const std::uint32_t cp : code_points) {
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            // The offset from 0x10000 has 20 bits, ten for each half: 0x1F600 leaves 0xF600,
            // giving D83D and DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// Mostly short code points, with every UTF-8 length and the edges of each
// range well represented; never a surrogate.
inline std::vector<std::uint32_t> random_code_points(std::mt19937& random, std::size_t count)
{
    static const std::uint32_t edges[] = {0x00,   0x0A,    0x0D,    0x7F,    0x80,
                                          0x7FF,  0x800,   0xD7FF,  0xE000,  0xFFFD,
                                          0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
    std::vector<std::uint32_t> out;
    out.reserve(count);
    // Rejected draws add nothing, so the loop runs on size and ends with exactly count values.
    while (out.size() < count) {
        std::uint32_t cp;
        // Values 4 and 5 both reach the default, so a third of the draws are ASCII.
        switch (random() % 6) {
        case 0:
            cp = edges[random() % std::size(edges)];
            break;
        case 1:
            cp = 0x80 + random() % (0x800 - 0x80);
            break;
        case 2:
            cp = 0x800 + random() % (0x10000 - 0x800);
            break;
        case 3:
            cp = 0x10000 + random() % (0x110000 - 0x10000);
            break;
        default:
            cp = random() % 0x80;
            break;
        }
        // Only the three-byte range can draw a surrogate, which has no well-formed UTF-8.
        if (cp < 0xD800 || cp > 0xDFFF)
            out.push_back(cp);
    }
    return out;
}

} // namespace console_test

#endif
