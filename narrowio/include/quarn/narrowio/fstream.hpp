#ifndef QUARN_NARROWIO_FSTREAM_HPP
#define QUARN_NARROWIO_FSTREAM_HPP

#include <quarn/narrowio/config.hpp>
#include <quarn/narrowio/detail/utf8_chars.hpp>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <ios>
#include <istream>
#include <ostream>
#include <string>
#include <utility>

// File streams that take UTF-8 names: the standard classes, but for the
// names, which the standard's narrow overloads read in the ANSI code page. A
// name converts as fopen's does. Wide names and std::filesystem::path work
// as with the standard classes.
namespace quarn::narrowio {

namespace detail {

// The UTF-16 form of a zero-terminated file name, in `buffer` when it fits
// `capacity` units with its terminator, else in `spill`. The conversion is
// the library's, so that no program that opens a file compiles it.
QUARN_NARROWIO_API const wchar_t* widen_name(const char* name, wchar_t* buffer,
                                             std::size_t capacity, std::wstring& spill);

} // namespace detail

template <typename CharT, typename Traits = std::char_traits<CharT>>
class basic_filebuf : public std::basic_filebuf<CharT, Traits> {
    using base = std::basic_filebuf<CharT, Traits>;

public:
    basic_filebuf() = default;
    basic_filebuf(basic_filebuf&&) = default;
    basic_filebuf& operator=(basic_filebuf&&) = default;

    void swap(basic_filebuf& other) { base::swap(other); }

    using base::open;

    basic_filebuf* open(const char* name, std::ios_base::openmode mode)
    {
        if (name == nullptr) {
            errno = EINVAL;
            return nullptr;
        }
        wchar_t buffer[256];
        std::wstring spill;
        const wchar_t* wide_name = detail::widen_name(name, buffer, std::size(buffer), spill);
        return base::open(wide_name, mode) != nullptr ? this : nullptr;
    }

    basic_filebuf* open(const std::string& name, std::ios_base::openmode mode)
    {
        return open(name.c_str(), mode);
    }

#if defined(QUARN_NARROWIO_CHAR8)
    basic_filebuf* open(const char8_t* name, std::ios_base::openmode mode)
    {
        return open(detail::as_chars(name), mode);
    }

    basic_filebuf* open(const std::u8string& name, std::ios_base::openmode mode)
    {
        return open(name.c_str(), mode);
    }
#endif
};

template <typename CharT, typename Traits>
void swap(basic_filebuf<CharT, Traits>& a, basic_filebuf<CharT, Traits>& b)
{
    a.swap(b);
}

namespace detail {

// What the three stream classes share: a filebuf of their own, opened with
// `forced` added to every mode, and `initial` as the default mode.
template <typename Stream, std::ios_base::openmode initial, std::ios_base::openmode forced>
class file_stream : public Stream {
    using char_type = typename Stream::char_type;
    using traits_type = typename Stream::traits_type;
    using buffer_type = narrowio::basic_filebuf<char_type, traits_type>;

public:
    file_stream() : Stream(nullptr) { Stream::rdbuf(&buffer); }

    explicit file_stream(const char* name, std::ios_base::openmode mode = initial) : file_stream()
    {
        open(name, mode);
    }

    explicit file_stream(const std::string& name, std::ios_base::openmode mode = initial)
        : file_stream()
    {
        open(name, mode);
    }

    explicit file_stream(const wchar_t* name, std::ios_base::openmode mode = initial)
        : file_stream()
    {
        open(name, mode);
    }

    explicit file_stream(const std::filesystem::path& name, std::ios_base::openmode mode = initial)
        : file_stream()
    {
        open(name, mode);
    }

#if defined(QUARN_NARROWIO_CHAR8)
    explicit file_stream(const char8_t* name, std::ios_base::openmode mode = initial)
        : file_stream()
    {
        open(name, mode);
    }

    explicit file_stream(const std::u8string& name, std::ios_base::openmode mode = initial)
        : file_stream()
    {
        open(name, mode);
    }
#endif

    file_stream(const file_stream&) = delete;
    file_stream& operator=(const file_stream&) = delete;

    file_stream(file_stream&& other) : Stream(std::move(other)), buffer(std::move(other.buffer))
    {
        Stream::set_rdbuf(&buffer);
    }

    file_stream& operator=(file_stream&& other)
    {
        Stream::operator=(std::move(other));
        buffer = std::move(other.buffer);
        return *this;
    }

    void swap(file_stream& other)
    {
        Stream::swap(other);
        buffer.swap(other.buffer);
    }

    // The buffer the stream was built with, whatever rdbuf(sb) set later, as
    // with the standard classes.
    buffer_type* rdbuf() const
    {
        return const_cast<buffer_type*>(&buffer);
    }

    bool is_open() const
    {
        return buffer.is_open();
    }

    void open(const char* name, std::ios_base::openmode mode = initial)
    {
        open_any(name, mode);
    }
    void open(const std::string& name, std::ios_base::openmode mode = initial)
    {
        open_any(name, mode);
    }
    void open(const wchar_t* name, std::ios_base::openmode mode = initial)
    {
        open_any(name, mode);
    }
    void open(const std::filesystem::path& name, std::ios_base::openmode mode = initial)
    {
        open_any(name, mode);
    }
#if defined(QUARN_NARROWIO_CHAR8)
    void open(const char8_t* name, std::ios_base::openmode mode = initial)
    {
        open_any(name, mode);
    }
    void open(const std::u8string& name, std::ios_base::openmode mode = initial)
    {
        open_any(name, mode);
    }
#endif

    void close()
    {
        if (buffer.close() == nullptr)
            this->setstate(std::ios_base::failbit);
    }

private:
    template <typename Name> void open_any(const Name& name, std::ios_base::openmode mode)
    {
        if (buffer.open(name, mode | forced) != nullptr)
            this->clear();
        else
            this->setstate(std::ios_base::failbit);
    }

    buffer_type buffer;
};

} // namespace detail

template <typename CharT, typename Traits = std::char_traits<CharT>>
class basic_ifstream : public detail::file_stream<std::basic_istream<CharT, Traits>,
                                                  std::ios_base::in, std::ios_base::in> {
    using base = detail::file_stream<std::basic_istream<CharT, Traits>, std::ios_base::in,
                                     std::ios_base::in>;

public:
    using base::base;
    basic_ifstream() = default;
    // Written out: basic_ios, a virtual base, has no move of its own.
    basic_ifstream(basic_ifstream&& other) : base(std::move(other)) {}
    basic_ifstream& operator=(basic_ifstream&& other)
    {
        base::operator=(std::move(other));
        return *this;
    }
};

template <typename CharT, typename Traits = std::char_traits<CharT>>
class basic_ofstream : public detail::file_stream<std::basic_ostream<CharT, Traits>,
                                                  std::ios_base::out, std::ios_base::out> {
    using base = detail::file_stream<std::basic_ostream<CharT, Traits>, std::ios_base::out,
                                     std::ios_base::out>;

public:
    using base::base;
    basic_ofstream() = default;
    // Written out: basic_ios, a virtual base, has no move of its own.
    basic_ofstream(basic_ofstream&& other) : base(std::move(other)) {}
    basic_ofstream& operator=(basic_ofstream&& other)
    {
        base::operator=(std::move(other));
        return *this;
    }
};

template <typename CharT, typename Traits = std::char_traits<CharT>>
class basic_fstream : public detail::file_stream<std::basic_iostream<CharT, Traits>,
                                                 std::ios_base::in | std::ios_base::out,
                                                 std::ios_base::openmode{}> {
    using base =
        detail::file_stream<std::basic_iostream<CharT, Traits>,
                            std::ios_base::in | std::ios_base::out, std::ios_base::openmode{}>;

public:
    using base::base;
    basic_fstream() = default;
    // Written out: basic_ios, a virtual base, has no move of its own.
    basic_fstream(basic_fstream&& other) : base(std::move(other)) {}
    basic_fstream& operator=(basic_fstream&& other)
    {
        base::operator=(std::move(other));
        return *this;
    }
};

template <typename CharT, typename Traits>
void swap(basic_ifstream<CharT, Traits>& a, basic_ifstream<CharT, Traits>& b)
{
    a.swap(b);
}

template <typename CharT, typename Traits>
void swap(basic_ofstream<CharT, Traits>& a, basic_ofstream<CharT, Traits>& b)
{
    a.swap(b);
}

template <typename CharT, typename Traits>
void swap(basic_fstream<CharT, Traits>& a, basic_fstream<CharT, Traits>& b)
{
    a.swap(b);
}

#if defined(QUARN_NARROWIO_CHAR8)
// std::ostream's << of char8_t text is deleted; these streams take it as the
// UTF-8 it is. After a first << of another type a chain continues on
// std::ostream, where the standard's rule holds again.
inline basic_ofstream<char>& operator<<(basic_ofstream<char>& out, const char8_t* text)
{
    static_cast<std::ostream&>(out) << detail::as_chars(text);
    return out;
}

inline basic_fstream<char>& operator<<(basic_fstream<char>& out, const char8_t* text)
{
    static_cast<std::ostream&>(out) << detail::as_chars(text);
    return out;
}
#endif

using filebuf = basic_filebuf<char>;
using ifstream = basic_ifstream<char>;
using ofstream = basic_ofstream<char>;
using fstream = basic_fstream<char>;

} // namespace quarn::narrowio

#endif
