#include "trace_print.hpp"

#include <quarn/tracesym.h>
#include <quarn/tracesym.hpp>
#include <quarn/tracesym/detail/frame_text.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace quarn::tracesym::detail {
namespace {

bool is_one_of(const char* module, const char* const* starts)
{
    for (; *starts != nullptr; ++starts) {
        if (starts_with_ignoring_case(module, *starts))
            return true;
    }
    return false;
}

// Names compared by their start, case aside: "msvcp" stands for every
// version of the MSVC C++ run-time, "libstdc++" for every build of it.
constexpr const char* runtime_modules[] = {
    "ntdll.dll", "kernelbase.dll", "libgcc_s_", "libstdc++",       "msvcrt.dll", "ucrtbase",
    "vcruntime", "msvcp",          "msvcr",     "api-ms-win-crt-", nullptr};
constexpr const char* trace_modules[] = {"quarn_throwsnap", "quarn_tracesym", nullptr};
constexpr const char* start_modules[] = {"kernel32.dll", "libwinpthread", nullptr};
// The C run-times' start-up code, which is linked into the program itself.
constexpr const char* start_functions[] = {
    "__tmainCRTStartup",  "mainCRTStartup",     "WinMainCRTStartup", "wmainCRTStartup",
    "wWinMainCRTStartup", "__scrt_common_main", "invoke_main",       nullptr};

bool is_throw_machinery(const quarn_resolved_frame& frame)
{
    return is_one_of(frame.module, trace_modules) || is_one_of(frame.module, runtime_modules);
}

bool is_start_function(const char* function)
{
    for (const char* const* name = start_functions; *name != nullptr; ++name) {
        const std::size_t length = std::strlen(*name);
        if (std::strncmp(function, *name, length) == 0 &&
            (function[length] == '\0' || function[length] == '+' || function[length] == '_' ||
             function[length] == '('))
            return true;
    }
    return false;
}

bool is_start(const quarn_resolved_frame& frame)
{
    return is_one_of(frame.module, runtime_modules) || is_one_of(frame.module, start_modules) ||
           is_start_function(frame.function);
}

// libstdc++'s headers, whose code a program's own module holds: at the start
// of a std::thread they call the thread's start routine.
bool in_library_header(const char* file)
{
    for (const char* at = file; *at != '\0'; ++at) {
        if ((*at == '/' || *at == '\\') && starts_with_ignoring_case(at + 1, "include") &&
            (at[8] == '/' || at[8] == '\\') && starts_with_ignoring_case(at + 9, "c++") &&
            (at[12] == '/' || at[12] == '\\'))
            return true;
    }
    return false;
}

const void* lookup_address(const void* address, bool fault)
{
    // A fault's address is the instruction itself; the resolver looks up the
    // byte before the address it is given.
    return fault ? static_cast<const char*>(address) + 1 : address;
}

struct shown_range {
    int first;
    int end;
};

shown_range frames_to_show(const void* const* addresses, int count, trace_layout layout)
{
    shown_range range{0, count};
    if (layout.all_frames)
        return range;
    quarn_resolved_frame frame;
    if (!layout.fault_first) {
        while (range.first < count && quarn_tracesym_resolve(addresses[range.first], &frame) &&
               is_throw_machinery(frame))
            ++range.first;
        if (range.first == count)
            range.first = 0;
    }
    while (range.end - range.first > 1 &&
           quarn_tracesym_resolve(addresses[range.end - 1], &frame) && is_start(frame))
        --range.end;
    quarn_resolved_chain_frame chain[chain_capacity];
    while (range.end - range.first > 1) {
        const int frames =
            quarn_tracesym_resolve_chain(addresses[range.end - 1], chain, chain_capacity);
        if (frames == 0 || frames > chain_capacity)
            break;
        bool all_in_headers = true;
        for (int i = 0; i < frames; ++i)
            all_in_headers = all_in_headers && in_library_header(chain[i].frame.file);
        if (!all_in_headers)
            break;
        --range.end;
    }
    return range;
}

void write_text(text_sink& sink, const char* text, text_style style)
{
    sink.write(text, std::strlen(text), style);
}

const char* text_or_empty(const char* text)
{
    return text != nullptr ? text : "";
}

void write_frame(text_sink& sink, int number, const quarn_frame_record& frame, const void* address,
                 bool fault)
{
    char buffer[64];
    write_text(sink,
               fixed_text(buffer, sizeof buffer).add("#").add_decimal(number).add(" ").c_str(),
               text_style::number);
    quarn_frame_record shown = frame;
    // A fault's offset is of the instruction, where the others are of the
    // call before the return address.
    if (fault && frame.module != nullptr && frame.module[0] != '\0')
        --shown.offset;
    write_frame_text(sink, address, shown, 0);
    write_text(sink, "\n", text_style::plain);
}

// `outermost` leaves out the chain's outer frames in libstdc++'s headers.
void write_chain(text_sink& sink, chain_texts& texts, int& number, const void* address, bool fault,
                 bool outermost)
{
    quarn_frame_record chain[chain_capacity];
    const int frames = texts.resolve(lookup_address(address, fault), chain);
    if (frames == 0) {
        quarn_frame_record none{};
        none.size = sizeof none;
        write_frame(sink, number++, none, address, fault);
        return;
    }
    int shown = frames < chain_capacity ? frames : chain_capacity;
    while (outermost && shown > 1 && in_library_header(text_or_empty(chain[shown - 1].file)))
        --shown;
    for (int i = 0; i < shown; ++i)
        write_frame(sink, number++, chain[i], address, fault);
}

} // namespace

chain_texts::chain_texts(char* buffer, std::size_t size) : fixed_(buffer)
{
    // Module names are short; a name or a file takes what is left, the name
    // most.
    const std::size_t share = size / chain_capacity;
    capacities_[module_text] = share / 16;
    capacities_[file_text] = share / 4;
    capacities_[function_text] = share - capacities_[module_text] - capacities_[file_text];
}

void chain_texts::aim(quarn_frame_record (&frames)[chain_capacity], char* at) const
{
    for (quarn_frame_record& frame : frames) {
        frame = quarn_frame_record{};
        frame.size = sizeof frame;
        frame.module = at;
        frame.module_capacity = capacities_[module_text];
        at += capacities_[module_text];
        frame.function = at;
        frame.function_capacity = capacities_[function_text];
        at += capacities_[function_text];
        frame.file = at;
        frame.file_capacity = capacities_[file_text];
        at += capacities_[file_text];
    }
}

int chain_texts::resolve(const void* address, quarn_frame_record (&frames)[chain_capacity])
{
    for (;;) {
        char* at = fixed_;
        if (at == nullptr) {
            const std::size_t size =
                chain_capacity *
                (capacities_[module_text] + capacities_[function_text] + capacities_[file_text]);
            if (size > grown_size_) {
                grown_.reset(new char[size]);
                grown_size_ = size;
            }
            at = grown_.get();
        }
        aim(frames, at);
        const int count = quarn_tracesym_resolve_chain_records(address, frames, chain_capacity);
        if (fixed_ != nullptr)
            return count;
        bool fits = true;
        for (int i = 0; i < count && i < chain_capacity; ++i) {
            const unsigned long long sizes[text_kinds] = {
                frames[i].module_size, frames[i].function_size, frames[i].file_size};
            for (int kind = 0; kind < text_kinds; ++kind) {
                if (sizes[kind] > capacities_[kind]) {
                    capacities_[kind] = static_cast<std::size_t>(sizes[kind]);
                    fits = false;
                }
            }
        }
        if (fits)
            return count;
    }
}

void write_frame_text(text_sink& sink, const void* address, const quarn_frame_record& frame,
                      int options)
{
    const char* const function = text_or_empty(frame.function);
    const char* const file = text_or_empty(frame.file);
    const char* const module = text_or_empty(frame.module);
    const bool named = function[0] != '\0';
    const bool sourced = file[0] != '\0';
    if (named)
        write_text(sink, function, text_style::function);
    if (sourced) {
        if (named)
            write_text(sink, " at ", text_style::plain);
        write_text(sink, file, text_style::place);
        if (frame.line != 0) {
            char line[16];
            write_text(sink, fixed_text(line, sizeof line).add(":").add_decimal(frame.line).c_str(),
                       text_style::place);
        }
    }
    if (!sourced || (options & QUARN_TRACESYM_FRAME_PLACE) != 0) {
        const bool in_module = module[0] != '\0';
        char where[place_capacity];
        place_text(where, in_module,
                   in_module ? frame.offset : reinterpret_cast<std::uintptr_t>(address));
        const bool after_text = named || sourced;
        const text_style style = after_text ? text_style::note : text_style::plain;
        if (after_text)
            write_text(sink, " (", text_style::note);
        write_text(sink, module, style);
        write_text(sink, where, style);
        if (after_text)
            write_text(sink, ")", text_style::note);
    }
    if (frame.inlined != 0)
        write_text(sink, " [inlined]", text_style::note);
}

fixed_text& fixed_text::add(const char* text)
{
    while (*text != '\0' && size_ + 1 < capacity_)
        buffer_[size_++] = *text++;
    buffer_[size_] = '\0';
    return *this;
}

fixed_text& fixed_text::add_hex(unsigned long long value)
{
    char digits[17];
    int at = 16;
    digits[at] = '\0';
    do {
        digits[--at] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    return add(digits + at);
}

fixed_text& fixed_text::add_decimal(unsigned long long value)
{
    char digits[21];
    int at = 20;
    digits[at] = '\0';
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return add(digits + at);
}

void write_trace(text_sink& sink, const char* heading, const char* note,
                 const void* const* addresses, int count, trace_layout layout)
{
    if (heading != nullptr) {
        write_text(sink, heading, text_style::title);
        write_text(sink, "\n", text_style::plain);
    }
    if (note != nullptr) {
        write_text(sink, note, text_style::note);
        write_text(sink, "\n", text_style::plain);
    }
    if (addresses == nullptr || count <= 0)
        return;
    const shown_range range = frames_to_show(addresses, count, layout);
    chain_texts grown;
    chain_texts& texts = layout.texts != nullptr ? *layout.texts : grown;
    int number = 0;
    for (int i = range.first; i < range.end;) {
        const bool fault = layout.fault_first && i == 0;
        write_chain(sink, texts, number, addresses[i], fault,
                    !layout.all_frames && i + 1 == range.end);
        // A recursion shows each of its return addresses once.
        int repeats = 0;
        while (i + 1 + repeats < range.end && addresses[i + 1 + repeats] == addresses[i] && !fault)
            ++repeats;
        if (repeats > 0) {
            char buffer[96];
            write_text(sink,
                       fixed_text(buffer, sizeof buffer)
                           .add("   (the frames above repeat ")
                           .add_decimal(repeats)
                           .add(repeats == 1 ? " more time)\n" : " more times)\n")
                           .c_str(),
                       text_style::note);
        }
        i += 1 + repeats;
    }
}

namespace {

bool colour_wanted()
{
    // The common convention: NO_COLOR set to anything but an empty text.
    wchar_t value[2];
    return GetEnvironmentVariableW(L"NO_COLOR", value, 2) == 0;
}

WORD attributes_of(text_style style, WORD defaults)
{
    const WORD background = defaults & 0xF0;
    switch (style) {
    case text_style::title:
        return background | FOREGROUND_RED | FOREGROUND_INTENSITY;
    case text_style::note:
    case text_style::number:
        return background | FOREGROUND_INTENSITY;
    case text_style::function:
        return background | FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY;
    case text_style::place:
        return background | FOREGROUND_GREEN | FOREGROUND_BLUE;
    case text_style::plain:
        break;
    }
    return defaults;
}

// How many bytes of `text` end on a whole UTF-8 sequence, taking at most
// `limit`; a sequence cut by the limit goes with the next piece.
std::size_t whole_sequences(const char* text, std::size_t size, std::size_t limit)
{
    if (size <= limit)
        return size;
    std::size_t end = limit;
    while (end > limit - 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

} // namespace

handle_sink::handle_sink(HANDLE handle, bool by_line) : handle_(handle), by_line_(by_line)
{
    DWORD mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO info;
    console_ = handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
    if (console_ && colour_wanted() && GetConsoleScreenBufferInfo(handle, &info)) {
        colour_ = true;
        default_attributes_ = info.wAttributes;
    }
    failed_ = handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

void handle_sink::write(const char* text, std::size_t size, text_style style)
{
    if (colour_ && style != style_) {
        flush();
        style_ = style;
        SetConsoleTextAttribute(handle_, attributes_of(style, default_attributes_));
    }
    while (size > 0) {
        if (held_ == sizeof buffer_)
            flush();
        const std::size_t room = sizeof buffer_ - held_;
        const std::size_t taken = size < room ? size : room;
        std::memcpy(buffer_ + held_, text, taken);
        held_ += taken;
        text += taken;
        size -= taken;
    }
    if (by_line_ && held_ > 0 && buffer_[held_ - 1] == '\n')
        flush();
}

void handle_sink::write_console(const char* text, std::size_t size)
{
    wchar_t wide[1024];
    while (size > 0) {
        const std::size_t taken = whole_sequences(text, size, sizeof wide / sizeof wide[0]);
        const int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(taken), wide,
                                              sizeof wide / sizeof wide[0]);
        DWORD written = 0;
        if (units <= 0 ||
            !WriteConsoleW(handle_, wide, static_cast<DWORD>(units), &written, nullptr))
            failed_ = true;
        text += taken;
        size -= taken;
    }
}

void handle_sink::flush()
{
    if (held_ == 0 || failed_) {
        held_ = 0;
        return;
    }
    if (console_) {
        write_console(buffer_, held_);
    } else {
        for (std::size_t done = 0; done < held_;) {
            DWORD written = 0;
            if (!WriteFile(handle_, buffer_ + done, static_cast<DWORD>(held_ - done), &written,
                           nullptr) ||
                written == 0) {
                failed_ = true;
                break;
            }
            done += written;
        }
    }
    held_ = 0;
}

bool handle_sink::finish()
{
    flush();
    if (colour_ && style_ != text_style::plain) {
        SetConsoleTextAttribute(handle_, default_attributes_);
        style_ = text_style::plain;
    }
    return !failed_;
}

void deliver_program_output()
{
    // Looked up by name, since this library does not link quarn_narrowio.
    using deliver_function = void (*)(void);
    if (const HMODULE narrowio = GetModuleHandleW(L"quarn_narrowio.dll")) {
        if (const auto deliver = reinterpret_cast<deliver_function>(
                GetProcAddress(narrowio, "quarn_detail_deliver_standard_output")))
            deliver();
    }
    std::fflush(stdout);
    std::fflush(stderr);
}

bool is_program_output(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           (handle == GetStdHandle(STD_OUTPUT_HANDLE) || handle == GetStdHandle(STD_ERROR_HANDLE) ||
            GetConsoleMode(handle, &mode) != 0);
}

} // namespace quarn::tracesym::detail

namespace {

namespace detail = quarn::tracesym::detail;

class array_sink final : public detail::text_sink {
public:
    array_sink(char* text, unsigned long long capacity) : text_(text), capacity_(capacity)
    {
        if (capacity_ > 0)
            text_[0] = '\0';
    }
    void write(const char* text, std::size_t size, detail::text_style) override
    {
        if (length_ + 1 < capacity_) {
            const auto room = static_cast<std::size_t>(capacity_ - length_ - 1);
            const std::size_t taken = size < room ? size : room;
            std::memcpy(text_ + length_, text, taken);
            text_[length_ + taken] = '\0';
        }
        length_ += size;
    }
    unsigned long long length() const { return length_; }

private:
    char* text_;
    unsigned long long capacity_;
    unsigned long long length_ = 0;
};

detail::trace_layout layout_of(int options)
{
    detail::trace_layout layout;
    layout.all_frames = (options & QUARN_TRACESYM_ALL_FRAMES) != 0;
    return layout;
}

} // namespace

extern "C" int quarn_tracesym_print_trace(void* file_handle, const char* heading, const char* note,
                                          const void* const* return_addresses, int count,
                                          int options)
{
    if (detail::is_program_output(static_cast<HANDLE>(file_handle)))
        detail::deliver_program_output();
    detail::handle_sink sink(static_cast<HANDLE>(file_handle));
    bool whole = true;
    try {
        detail::write_trace(sink, heading, note, return_addresses, count, layout_of(options));
    } catch (...) {
        // Short of memory for a frame's texts: what was written stays.
        whole = false;
    }
    return sink.finish() && whole ? 1 : 0;
}

extern "C" unsigned long long quarn_tracesym_format_trace(char* text, unsigned long long capacity,
                                                          const char* heading, const char* note,
                                                          const void* const* return_addresses,
                                                          int count, int options)
{
    array_sink sink(text, text == nullptr ? 0 : capacity);
    try {
        detail::write_trace(sink, heading, note, return_addresses, count, layout_of(options));
    } catch (...) {
        // Short of memory for a frame's texts: what was written stays.
    }
    return sink.length();
}

extern "C" unsigned long long quarn_tracesym_format_frame(const void* return_address,
                                                          const quarn_frame_record* frame,
                                                          int options, char* text,
                                                          unsigned long long capacity)
{
    array_sink sink(text, text == nullptr ? 0 : capacity);
    if (frame != nullptr)
        detail::write_frame_text(sink, return_address, *frame, options);
    return sink.length();
}
