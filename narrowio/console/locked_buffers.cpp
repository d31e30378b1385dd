#include <quarn/narrowio/detail/console_buffers.hpp>

namespace quarn::narrowio::detail {

locked_output_buffer::locked_output_buffer(std::streambuf& target) noexcept : destination(target) {}

locked_output_buffer::~locked_output_buffer() = default;

std::streamsize locked_output_buffer::xsputn(const char* s, std::streamsize n)
{
    const std::lock_guard<std::mutex> lock(mutex);
    return destination.sputn(s, n);
}

int locked_output_buffer::overflow(int c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const std::lock_guard<std::mutex> lock(mutex);
    return destination.sputc(traits_type::to_char_type(c));
}

int locked_output_buffer::sync()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return destination.pubsync();
}

locked_input_buffer::locked_input_buffer(std::streambuf& target) noexcept : source(target) {}

locked_input_buffer::~locked_input_buffer() = default;

std::streamsize locked_input_buffer::showmanyc()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return source.in_avail();
}

int locked_input_buffer::underflow()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return source.sgetc();
}

int locked_input_buffer::uflow()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return source.sbumpc();
}

std::streamsize locked_input_buffer::xsgetn(char* s, std::streamsize n)
{
    const std::lock_guard<std::mutex> lock(mutex);
    return source.sgetn(s, n);
}

// With no get area of its own, both put-back forms arrive here: ungetting
// (end of file) and putting back a character.
int locked_input_buffer::pbackfail(int c)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return source.sungetc();
    return source.sputbackc(traits_type::to_char_type(c));
}

int locked_input_buffer::sync()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return source.pubsync();
}

} // namespace quarn::narrowio::detail
