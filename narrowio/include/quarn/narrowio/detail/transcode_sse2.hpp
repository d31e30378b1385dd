#ifndef QUARN_NARROWIO_DETAIL_TRANSCODE_SSE2_HPP
#define QUARN_NARROWIO_DETAIL_TRANSCODE_SSE2_HPP

#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

// Loads, stores and lane masks that the SSE2 blocks of both directions share.

namespace quarn::narrowio::detail::transcode_runs {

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

inline __m128i lanes32(std::uint32_t value) noexcept
{
    return _mm_set1_epi32(static_cast<int>(value));
}

// Leading ones of a movemask of 32-bit lanes, in lanes.
inline std::size_t leading_quads(unsigned mask) noexcept
{
    return mask == 0xFFFF ? 4 : static_cast<std::size_t>(__builtin_ctz(~mask)) / 4;
}

} // namespace quarn::narrowio::detail::transcode_runs

#endif
