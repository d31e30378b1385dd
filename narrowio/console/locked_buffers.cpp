/*
 * Wraps two stream buffers so that threads can share them: a call that touches the wrapped buffer
 * first takes the wrapper's mutex. Output passes straight through. On input, a peek takes the byte
 * out of the source and files it under the peeking thread's id, so no other thread can read it in
 * between. That thread's next read hands the byte over first, while hold and put-back return it to
 * the source.
 */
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

// The caller must hold the mutex. A thread has at most one entry, since underflow adds one only
// when this finds none.
std::vector<std::pair<std::thread::id, char>>::iterator locked_input_buffer::looked_at()
{
    const std::thread::id self = std::this_thread::get_id();
    auto entry = looked.begin();
    while (entry != looked.end() && entry->first != self)
        ++entry;
    return entry;
}

void locked_input_buffer::put_back_looked_at()
{
    const auto entry = looked_at();
    if (entry == looked.end())
        return;
    source.sputbackc(entry->second);
    looked.erase(entry);
}

// The byte goes back before the lock is handed over, so a caller reading the source directly
// starts at it. The mutex is not recursive: the caller must release the lock before using this
// buffer's own methods on the same thread.
std::unique_lock<std::mutex> locked_input_buffer::hold()
{
    std::unique_lock<std::mutex> lock(mutex);
    put_back_looked_at();
    return lock;
}

std::streamsize locked_input_buffer::showmanyc()
{
    const std::lock_guard<std::mutex> lock(mutex);
    const std::streamsize available = source.in_avail();
    if (looked_at() == looked.end())
        return available;
    // A negative count adds nothing to the held byte: -1 gives 1, and 5 gives 6.
    return (available > 0 ? available : 0) + 1;
}

int locked_input_buffer::underflow()
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto entry = looked_at(); entry != looked.end())
        return traits_type::to_int_type(entry->second);
    const int c = source.sbumpc();
    // End of file is not stored, so the next peek asks the source again.
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        looked.emplace_back(std::this_thread::get_id(), traits_type::to_char_type(c));
    return c;
}

int locked_input_buffer::uflow()
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto entry = looked_at(); entry != looked.end()) {
        // Copied first, as erasing invalidates entry.
        const char c = entry->second;
        looked.erase(entry);
        return traits_type::to_int_type(c);
    }
    return source.sbumpc();
}

std::streamsize locked_input_buffer::xsgetn(char* s, std::streamsize n)
{
    const std::lock_guard<std::mutex> lock(mutex);
    std::streamsize taken = 0;
    // A request for no bytes leaves the held one in place. With one held and n at 4, s[0] takes it
    // and the source is asked for 3 more.
    if (const auto entry = looked_at(); entry != looked.end() && n > 0) {
        s[taken++] = entry->second;
        looked.erase(entry);
    }
    return taken + source.sgetn(s + taken, n - taken);
}

// With no get area of its own, both put-back forms arrive here: ungetting
// (end of file) and putting back a character. Either goes in front of a
// byte the thread looked at, so that one goes back first.
int locked_input_buffer::pbackfail(int c)
{
    const std::lock_guard<std::mutex> lock(mutex);
    put_back_looked_at();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return source.sungetc();
    return source.sputbackc(traits_type::to_char_type(c));
}

// Drops every buffered byte, those taken for threads included.
int locked_input_buffer::sync()
{
    const std::lock_guard<std::mutex> lock(mutex);
    looked.clear();
    return source.pubsync();
}

} // namespace quarn::narrowio::detail
