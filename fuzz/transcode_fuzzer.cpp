// Both bounded conversions and the converters, against the reference decoders
// and encoders, for any input and any capacity; and no ASCII byte, or from
// UTF-16 no unit outside the surrogates, ever lost.
//
// Input: two bytes of capacity (little-endian), then the source. The same
// bytes are converted as UTF-8, and, taken in pairs, as UTF-16.

#include "reference_codecs.hpp"

#include <quarn/narrowio/detail/scratch.hpp>
#include <quarn/narrowio/detail/transcode.hpp>

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace nd = quarn::narrowio::detail;
using nd::wide_char;
using namespace quarn_fuzz;

namespace {

#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition);                   \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

template <typename Out> struct bounded {
    std::vector<Out> text;
    bool fitted = true;
};

// Whole code points while they fit in capacity - 1 elements.
template <typename Out, typename Encode>
bounded<Out> reference_bounded(const decoded& d, std::size_t capacity, Encode encode)
{
    bounded<Out> b;
    std::size_t room = capacity - 1;
    for (std::uint32_t cp : d.code_points) {
        const auto encoded = encode(cp);
        if (encoded.size() > room) {
            b.fitted = false;
            break;
        }
        b.text.insert(b.text.end(), encoded.begin(), encoded.end());
        room -= encoded.size();
    }
    return b;
}

template <typename Out> constexpr Out marker = static_cast<Out>(0x5A);
constexpr std::size_t guard_elements = 16;

// Converts into `capacity` elements followed by a poisoned guard region,
// through the conversion that returns its start and through the one that
// returns its end, and returns the output, checked against the reference.
// The last element of the capacity holds the zero or is left alone.
template <typename In, typename Out, typename Convert, typename ConvertEnd, typename Encode>
std::vector<Out> check_bounded(const std::vector<In>& source, const decoded& d,
                               std::size_t capacity, Convert convert, ConvertEnd convert_end,
                               Encode encode)
{
    std::vector<Out> out;
    bounded<Out> expected;
    for (const bool returns_end : {false, true}) {
        out.assign(capacity + guard_elements, marker<Out>);
        ASAN_POISON_MEMORY_REGION(out.data() + capacity, guard_elements * sizeof(Out));
        const In* begin = source.data();
        Out* result = returns_end ? convert_end(out.data(), capacity, begin, begin + source.size())
                                  : convert(out.data(), capacity, begin, begin + source.size());
        ASAN_UNPOISON_MEMORY_REGION(out.data() + capacity, guard_elements * sizeof(Out));
        for (std::size_t i = capacity; i < out.size(); ++i)
            REQUIRE(out[i] == marker<Out>);
        if (capacity == 0) {
            REQUIRE(result == nullptr);
            continue;
        }
        if (!returns_end)
            expected = reference_bounded<Out>(d, capacity, encode);
        Out* const expected_result = returns_end ? out.data() + expected.text.size() : out.data();
        REQUIRE(result == (expected.fitted ? expected_result : nullptr));
        REQUIRE(expected.text.size() < capacity);
        REQUIRE(std::equal(expected.text.begin(), expected.text.end(), out.begin()));
        REQUIRE(out[expected.text.size()] == Out(0));
        if (expected.text.size() + 1 < capacity)
            REQUIRE(out[capacity - 1] == marker<Out>);
    }
    out.resize(expected.text.size());
    return out;
}

void require_well_formed(const std::vector<wide_char>& units)
{
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t u = static_cast<std::uint16_t>(units[i]);
        REQUIRE(!(u >= 0xDC00 && u <= 0xDFFF)); // a low surrogate only after a high one
        if (u >= 0xD800 && u <= 0xDBFF) {
            REQUIRE(i + 1 < units.size());
            const std::uint32_t v = static_cast<std::uint16_t>(units[++i]);
            REQUIRE(v >= 0xDC00 && v <= 0xDFFF);
        }
    }
    const wide_char* cursor = units.data();
    while (cursor != units.data() + units.size())
        REQUIRE(nd::utf16_next_code_point(cursor, units.data() + units.size()) < nd::cp_truncated);
}

void require_well_formed(const std::vector<char>& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    REQUIRE(reference_decode_utf8(data, bytes.size()).damaged == 0);
    const char* cursor = bytes.data();
    while (cursor != bytes.data() + bytes.size())
        REQUIRE(nd::utf8_next_code_point(cursor, bytes.data() + bytes.size()) < nd::cp_truncated);
}

// The converters take a null begin for no text at all, so an empty source
// is given as an empty range at a real address.
template <typename Scratch, typename In, typename Out>
void check_scratch(const std::vector<In>& source, const std::vector<Out>& expected)
{
    static const In nothing{};
    const In* begin = source.empty() ? &nothing : source.data();
    Scratch s;
    const Out* result = s.convert(begin, begin + source.size());
    REQUIRE(result != nullptr && result == s.get());
    REQUIRE(std::equal(expected.begin(), expected.end(), result));
    REQUIRE(result[expected.size()] == Out(0));
}

const auto to_utf16 = [](wide_char* out, std::size_t capacity, const char* begin, const char* end) {
    return nd::transcode_to_utf16(out, capacity, begin, end);
};
const auto to_utf8 = [](char* out, std::size_t capacity, const wide_char* begin,
                        const wide_char* end) {
    return nd::transcode_to_utf8(out, capacity, begin, end);
};
const auto to_utf16_end = [](wide_char* out, std::size_t capacity, const char* begin,
                             const char* end) {
    return nd::transcode_to_utf16_end(out, capacity, begin, end);
};
const auto to_utf8_end = [](char* out, std::size_t capacity, const wide_char* begin,
                            const wide_char* end) {
    return nd::transcode_to_utf8_end(out, capacity, begin, end);
};

void fuzz_utf8_source(const std::vector<char>& source, std::uint16_t capacity_seed)
{
    const auto* data = reinterpret_cast<const unsigned char*>(source.data());
    const decoded d = reference_decode_utf8(data, source.size());

    // Capacities from 0 to one unit per byte plus the terminator, which
    // always suffices.
    const std::size_t capacity = capacity_seed % (source.size() + 2);
    const auto units = check_bounded<char, wide_char>(source, d, capacity, to_utf16, to_utf16_end,
                                                      reference_utf16<wide_char>);
    require_well_formed(units);

    const auto all = check_bounded<char, wide_char>(source, d, source.size() + 1, to_utf16,
                                                    to_utf16_end, reference_utf16<wide_char>);
    require_well_formed(all);
    REQUIRE(ascii_of(all.data(), all.data() + all.size()) ==
            ascii_of(source.data(), source.data() + source.size()));
    check_scratch<nd::wide_scratch<16>>(source, all);
    check_scratch<nd::wide_scratch<256>>(source, all);

    if (d.damaged == 0) {
        const auto back = check_bounded<wide_char, char>(
            all, reference_decode_utf16(all.data(), all.size()), 3 * all.size() + 1, to_utf8,
            to_utf8_end, reference_utf8);
        REQUIRE(back == source);
    }
}

void fuzz_utf16_source(const std::vector<wide_char>& source, std::uint16_t capacity_seed)
{
    const decoded d = reference_decode_utf16(source.data(), source.size());

    // Capacities from 0 to three bytes per unit plus the terminator.
    const std::size_t capacity = capacity_seed % (3 * source.size() + 2);
    const auto bytes =
        check_bounded<wide_char, char>(source, d, capacity, to_utf8, to_utf8_end, reference_utf8);
    require_well_formed(bytes);

    const auto all = check_bounded<wide_char, char>(source, d, 3 * source.size() + 1, to_utf8,
                                                    to_utf8_end, reference_utf8);
    require_well_formed(all);
    REQUIRE(code_points_below_the_pairs(reinterpret_cast<const unsigned char*>(all.data()),
                                        all.size()) ==
            units_outside_the_surrogates(source.data(), source.size()));
    check_scratch<nd::narrow_scratch<256>>(source, all);

    if (d.damaged == 0) {
        const auto* data = reinterpret_cast<const unsigned char*>(all.data());
        const auto back = check_bounded<char, wide_char>(
            all, reference_decode_utf8(data, all.size()), all.size() + 1, to_utf16, to_utf16_end,
            reference_utf16<wide_char>);
        REQUIRE(back == source);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const auto capacity_seed = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    data += 2;
    size -= 2;

    // Exact-size copies, so that reading past the source is caught.
    fuzz_utf8_source(std::vector<char>(data, data + size), capacity_seed);
    std::vector<wide_char> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * sizeof(wide_char));
    fuzz_utf16_source(units, capacity_seed);
    return 0;
}
