#ifndef QUARN_NARROWIO_DETAIL_SCRATCH_HPP
#define QUARN_NARROWIO_DETAIL_SCRATCH_HPP

#include <quarn/narrowio/detail/transcode.hpp>

#include <cstddef>
#include <string_view>

namespace quarn::narrowio::detail {

// Holds one converted, zero-terminated string: inline when it fits, else in a
// heap array sized from the source length alone, so the conversion runs once.
// The arrays come from new[]/delete[], where a program's replacement of the
// global array operators sees them.
template <typename Source, typename Target, std::size_t N> class basic_scratch {
public:
    using char_type = Source;

    basic_scratch() noexcept = default;
    explicit basic_scratch(const Source* text) { convert(text); }
    basic_scratch(const basic_scratch&) = delete;
    basic_scratch& operator=(const basic_scratch&) = delete;
    ~basic_scratch() { clear(); }

    Target* convert(const Source* text)
    {
        if (text == nullptr) {
            clear();
            return nullptr;
        }
        return convert(text, text + std::char_traits<Source>::length(text));
    }

    Target* convert(const Source* begin, const Source* end)
    {
        clear();
        if (begin == nullptr)
            return nullptr;
        const auto n = static_cast<std::size_t>(end - begin);
        if (n + 1 <= N && transcode(inline_buffer, N, begin, end) != nullptr)
            return current = inline_buffer;
        const std::size_t capacity = heap_elements_per_source * n + 1;
        current = new Target[capacity];
        transcode(current, capacity, begin, end);
        return current;
    }

    Target* get() const noexcept { return current; }

    void clear() noexcept
    {
        if (current != inline_buffer)
            delete[] current;
        current = nullptr;
    }

private:
    // Generous on purpose: a UTF-8 byte yields at most one unit and a UTF-16
    // unit at most three bytes, so the heap array never falls short and the
    // result of its conversion need not be looked at.
    static constexpr std::size_t heap_elements_per_source = sizeof(Source) == 1 ? 2 : 4;

    static Target* transcode(Target* out, std::size_t capacity, const Source* begin,
                             const Source* end) noexcept
    {
        if constexpr (sizeof(Source) == 1)
            return transcode_to_utf16(out, capacity, begin, end);
        else
            return transcode_to_utf8(out, capacity, begin, end);
    }

    Target inline_buffer[N];
    Target* current = nullptr;
};

// UTF-8 in, UTF-16 out.
template <std::size_t N> class wide_scratch : public basic_scratch<char, wide_char, N> {
public:
    using basic_scratch<char, wide_char, N>::basic_scratch;
};

// UTF-16 in, UTF-8 out.
template <std::size_t N> class narrow_scratch : public basic_scratch<wide_char, char, N> {
public:
    using basic_scratch<wide_char, char, N>::basic_scratch;
};

} // namespace quarn::narrowio::detail

#endif
