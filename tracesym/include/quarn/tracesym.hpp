// C++ over <quarn/tracesym.h>, all inline, so that a program of either C++
// standard library (libstdc++ or libc++) can use it: quarn::tracesym, shaped
// like C++23's <stacktrace>, with the handled exception's trace, inline
// frames and printing; and
// quarn::stacktrace, the frames of a throw-time dump (quarn/throwsnap.h)
// resolved, and one line of text for each.
#ifndef QUARN_TRACESYM_HPP
#define QUARN_TRACESYM_HPP

#include <quarn/throwsnap.h>
#include <quarn/tracesym.h>
#include <quarn/tracesym/detail/frame_text.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <io.h>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#if defined(__cpp_impl_three_way_comparison)
#include <algorithm>
#include <compare>
#endif

// libstdc++ and libc++ over libc++abi both tell the handled exception's type
// and demangle it through <cxxabi.h>.
#if defined(__GLIBCXX__) || (defined(_LIBCPP_VERSION) && !defined(_MSC_VER))
#define QUARN_TRACESYM_CXXABI 1
#include <cxxabi.h>
#endif

// Whether `handler` is libstdc++'s verbose terminate handler as a loaded
// libstdc++ DLL exports it: a module that imports it knows the address of
// its import only. For install_terminate_handler().
extern "C" QUARN_TRACESYM_API int
quarn_tracesym_detail_is_verbose_terminate_handler(void (*handler)(void));

namespace quarn::tracesym::detail {

// One frame of a return address, its texts whole, however long.
struct frame_info {
    std::string module;
    std::uint64_t offset = 0;
    std::string function;
    std::string file;
    unsigned line = 0;
    unsigned column = 0;
    bool inlined = false;
};

// A frame whose strings are the buffers of a first try: most texts fit.
inline frame_info frame_buffers()
{
    frame_info frame;
    frame.module.resize(64);
    frame.function.resize(256);
    frame.file.resize(256);
    return frame;
}

// A record whose buffers are the frame's strings.
inline quarn_frame_record aimed_record(frame_info& frame) noexcept
{
    quarn_frame_record record{};
    record.size = sizeof record;
    record.module = frame.module.data();
    record.module_capacity = frame.module.size();
    record.function = frame.function.data();
    record.function_capacity = frame.function.size();
    record.file = frame.file.data();
    record.file_capacity = frame.file.size();
    return record;
}

// True when the text fitted in the string; otherwise the string is grown to
// the size the resolver asked for.
inline bool text_fits(std::string& text, unsigned long long size)
{
    if (size <= text.size())
        return true;
    text.resize(static_cast<std::size_t>(size));
    return false;
}

// True when each text of the record fitted in its string; otherwise the
// strings that were too small are grown for another try.
inline bool texts_fit(frame_info& frame, const quarn_frame_record& record)
{
    const bool module = text_fits(frame.module, record.module_size);
    const bool function = text_fits(frame.function, record.function_size);
    const bool file = text_fits(frame.file, record.file_size);
    return module && function && file;
}

// A text's length from its size, which counts the terminator; a record the
// resolver did not fill has none.
inline std::size_t text_length(unsigned long long size) noexcept
{
    return size > 0 ? static_cast<std::size_t>(size - 1) : 0;
}

// The frame as the record has it, once every text fitted.
inline void take_record(frame_info& frame, const quarn_frame_record& record)
{
    frame.module.resize(text_length(record.module_size));
    frame.function.resize(text_length(record.function_size));
    frame.file.resize(text_length(record.file_size));
    frame.offset = record.offset;
    frame.line = record.line;
    frame.column = record.column;
    frame.inlined = record.inlined != 0;
}

// The one frame quarn_tracesym_resolve gives; empty texts and 0 for an
// address in no module.
inline frame_info resolve_record(const void* address)
{
    frame_info frame = frame_buffers();
    for (;;) {
        quarn_frame_record record = aimed_record(frame);
        quarn_tracesym_resolve_record(address, &record);
        if (texts_fit(frame, record)) {
            take_record(frame, record);
            return frame;
        }
    }
}

// The frames of one return address, its inline chain innermost first, then
// the function that holds it; none for an address in no module.
inline std::vector<frame_info> resolve_chain(const void* address)
{
    std::vector<frame_info> chain(4, frame_buffers());
    std::vector<quarn_frame_record> records;
    for (;;) {
        records.clear();
        for (frame_info& frame : chain)
            records.push_back(aimed_record(frame));
        const int found = quarn_tracesym_resolve_chain_records(address, records.data(),
                                                               static_cast<int>(records.size()));
        const std::size_t count = found > 0 ? static_cast<std::size_t>(found) : 0;
        if (count > chain.size()) {
            chain.resize(count, frame_buffers());
            continue;
        }
        bool fit = true;
        for (std::size_t i = 0; i < count; ++i)
            fit = texts_fit(chain[i], records[i]) && fit;
        if (!fit)
            continue;
        chain.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            take_record(chain[i], records[i]);
        return chain;
    }
}

// One frame's text, as quarn_tracesym_format_frame makes it from these
// texts, which it only reads.
inline std::string frame_text(const void* address, const std::string& module, std::uint64_t offset,
                              const std::string& function, const std::string& file, unsigned line,
                              bool inlined, int options)
{
    quarn_frame_record record{};
    record.size = sizeof record;
    record.offset = offset;
    record.line = line;
    record.inlined = inlined ? 1 : 0;
    record.module = const_cast<char*>(module.c_str());
    record.function = const_cast<char*>(function.c_str());
    record.file = const_cast<char*>(file.c_str());
    // Most frames' texts fit here; a longer one is made again in its size.
    char first[512];
    const auto length = quarn_tracesym_format_frame(address, &record, options, first, sizeof first);
    if (length < sizeof first)
        return std::string(first, static_cast<std::size_t>(length));
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    quarn_tracesym_format_frame(address, &record, options, text.data(), text.size());
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// One frame's text as quarn_tracesym_format_frame_with makes it.
inline std::string frame_text(const void* address, const frame_info& frame,
                              const quarn_trace_options& options)
{
    quarn_frame_record record{};
    record.size = sizeof record;
    record.offset = frame.offset;
    record.line = frame.line;
    record.column = frame.column;
    record.inlined = frame.inlined ? 1 : 0;
    record.module = const_cast<char*>(frame.module.c_str());
    record.function = const_cast<char*>(frame.function.c_str());
    record.file = const_cast<char*>(frame.file.c_str());
    std::string text(512, '\0');
    for (;;) {
        const auto length =
            quarn_tracesym_format_frame_with(address, &record, &options, text.data(), text.size());
        if (length < text.size()) {
            text.resize(static_cast<std::size_t>(length));
            return text;
        }
        text.assign(static_cast<std::size_t>(length) + 1, '\0');
    }
}

} // namespace quarn::tracesym::detail

namespace quarn::stacktrace {

struct resolved_frame {
    const void* address;
    std::string module;
    std::uintptr_t offset;
    std::string function;
    std::string file;
    unsigned line;
};

inline resolved_frame resolve_frame(const void* address)
{
    tracesym::detail::frame_info found = tracesym::detail::resolve_record(address);
    return {address,
            std::move(found.module),
            static_cast<std::uintptr_t>(found.offset),
            std::move(found.function),
            std::move(found.file),
            found.line};
}

// Every frame of the dump, innermost first; none for a null dump.
inline std::vector<resolved_frame> resolve_frame_dump(const void* dump)
{
    std::vector<resolved_frame> frames;
    tracesym::detail::for_each_dump_address(dump, [&frames](std::uint64_t address) {
        frames.push_back(resolve_frame(reinterpret_cast<const void*>(address)));
    });
    return frames;
}

// The frames of a dump by module alone, which needs no debug information:
// lines of `module+0xOFFSET`, the file name of the module that holds each
// return address and the address's offset from where the module is loaded,
// which tools such as addr2line resolve against the module's file (after
// adding its image base).

// `module+0xOFFSET`, or `0xADDRESS` when no loaded module holds the address.
inline std::string format_frame(std::uint64_t address)
{
    std::string text(64, '\0');
    for (;;) {
        const auto length = quarn_tracesym_format_address(text.data(), text.size(),
                                                          reinterpret_cast<const void*>(address));
        if (length < text.size()) {
            text.resize(static_cast<std::size_t>(length));
            return text;
        }
        text.assign(static_cast<std::size_t>(length) + 1, '\0');
    }
}

// One line per address of the dump, innermost first; none for a null dump.
inline std::vector<std::string> format_frame_dump(const void* dump)
{
    std::vector<std::string> lines;
    tracesym::detail::for_each_dump_address(
        dump, [&lines](std::uint64_t address) { lines.push_back(format_frame(address)); });
    return lines;
}

// `function at file:line (module+0xOFFSET)`, leaving out what is not known;
// `0xADDRESS` for an address in no module.
inline std::string to_string(const resolved_frame& frame)
{
    return tracesym::detail::frame_text(frame.address, frame.module, frame.offset, frame.function,
                                        frame.file, frame.line, false, QUARN_TRACESYM_FRAME_PLACE);
}

} // namespace quarn::stacktrace

#if defined(_MSC_VER) && !defined(__clang__)
#define QUARN_TRACESYM_NOINLINE __declspec(noinline)
#else
#define QUARN_TRACESYM_NOINLINE __attribute__((noinline))
#endif

namespace quarn::tracesym {

class stacktrace_entry;
template <class Allocator> class basic_stacktrace;
std::string to_string(const stacktrace_entry& entry);
using stacktrace = basic_stacktrace<std::allocator<stacktrace_entry>>;

// What the printing functions show: from the first frame outside the trace
// libraries, the system's exception dispatch and the run-times to the last
// one before the run-time's thread or process start, every frame, or none
// (the heading alone). Given to a call, it beats QUARN_BACKTRACE.
enum class frames { trimmed, all, none };

// How trace_options shows a source file's path: whole, relative to a base
// folder, or its file name alone.
enum class path_style { whole, relative, file_name };

// Whether a printed trace is coloured: as today (a console, unless NO_COLOR
// is set), always (ANSI sequences where there is no console), never.
enum class colour_mode { automatic, on, off };

// Where "(module+0xOFFSET)" shows: for a frame without a source, for every
// frame, or only for a frame that has nothing else.
enum class address_mode { automatic, on, off };

// One frame as the predicate of trace_options::keep_if sees it, resolved
// whole; valid during the call.
struct frame_view {
    std::string_view module;
    std::uint64_t offset = 0;
    std::string_view function;
    std::string_view file;
    unsigned line = 0;
    unsigned column = 0;
    bool inlined = false;
};

namespace detail {
class c_trace_options;
}

// How the printing functions show a trace: quarn_trace_options of
// <quarn/tracesym.h>, set one option at a time. The defaults give the text of
// the calls without options, whose frames QUARN_BACKTRACE chooses.
class trace_options {
public:
    // Which frames, beating QUARN_BACKTRACE.
    trace_options& show(frames shown)
    {
        frames_ = shown == frames::all    ? QUARN_TRACESYM_FRAMES_ALL
                  : shown == frames::none ? QUARN_TRACESYM_FRAMES_NONE
                                          : QUARN_TRACESYM_FRAMES_TRIMMED;
        return *this;
    }
    // Leaves out frames whose module's file name starts with `start`, case
    // aside.
    trace_options& hide_module(std::string start)
    {
        hidden_modules_.push_back(std::move(start));
        return *this;
    }
    // Leaves out frames whose function's name starts with `prefix`.
    trace_options& hide_function(std::string prefix)
    {
        hidden_functions_.push_back(std::move(prefix));
        return *this;
    }
    // Shows a frame that the rest leaves in only when `keep` says true; a
    // predicate that throws keeps the frame. Each inline frame is asked on
    // its own. The crash handler takes no predicate.
    trace_options& keep_if(std::function<bool(const frame_view&)> keep)
    {
        keep_ = std::move(keep);
        return *this;
    }
    trace_options& paths(path_style style, std::string base = {})
    {
        paths_ = style;
        path_base_ = std::move(base);
        return *this;
    }
    // Each function's template arguments shown as "<...>".
    trace_options& prune_templates(bool on = true)
    {
        prune_templates_ = on;
        return *this;
    }
    trace_options& colour(colour_mode mode)
    {
        colour_ = mode;
        return *this;
    }
    trace_options& addresses(address_mode mode)
    {
        addresses_ = mode;
        return *this;
    }
    // A frame's source on a line of its own below its function.
    trace_options& two_lines(bool on = true)
    {
        two_lines_ = on;
        return *this;
    }
    // "file:line:column" where the column is known.
    trace_options& columns(bool on = true)
    {
        columns_ = on;
        return *this;
    }
    // Below each frame, its source from `lines` lines before its line to
    // `lines` after it, the frame's line marked; 0 shows none. The crash
    // handler shows none.
    trace_options& source_lines(unsigned lines)
    {
        source_lines_ = lines;
        return *this;
    }

private:
    friend class detail::c_trace_options;

    int frames_ = QUARN_TRACESYM_FRAMES_FROM_ENVIRONMENT;
    std::vector<std::string> hidden_modules_;
    std::vector<std::string> hidden_functions_;
    std::function<bool(const frame_view&)> keep_;
    path_style paths_ = path_style::whole;
    std::string path_base_;
    bool prune_templates_ = false;
    colour_mode colour_ = colour_mode::automatic;
    address_mode addresses_ = address_mode::automatic;
    bool two_lines_ = false;
    bool columns_ = false;
    unsigned source_lines_ = 0;
};

namespace detail {

inline std::string_view text_view(const char* text) noexcept
{
    return text != nullptr ? std::string_view(text) : std::string_view();
}

// The C options of a trace_options, whose texts stay the trace_options'.
class c_trace_options {
public:
    explicit c_trace_options(const trace_options& from) : c_()
    {
        c_.size = sizeof c_;
        c_.frames = from.frames_;
        c_.hidden_modules = list(from.hidden_modules_, modules_);
        c_.hidden_functions = list(from.hidden_functions_, functions_);
        if (from.keep_) {
            c_.keep_frame = &keep;
            c_.keep_frame_context =
                const_cast<std::function<bool(const frame_view&)>*>(&from.keep_);
        }
        c_.paths = from.paths_ == path_style::relative    ? QUARN_TRACESYM_PATHS_RELATIVE
                   : from.paths_ == path_style::file_name ? QUARN_TRACESYM_PATHS_FILE_NAME
                                                          : QUARN_TRACESYM_PATHS_WHOLE;
        c_.path_base = from.path_base_.c_str();
        c_.prune_templates = from.prune_templates_ ? 1 : 0;
        c_.colour = from.colour_ == colour_mode::on    ? QUARN_TRACESYM_COLOUR_ON
                    : from.colour_ == colour_mode::off ? QUARN_TRACESYM_COLOUR_OFF
                                                       : QUARN_TRACESYM_COLOUR_AUTOMATIC;
        c_.addresses = from.addresses_ == address_mode::on    ? QUARN_TRACESYM_ADDRESSES_ON
                       : from.addresses_ == address_mode::off ? QUARN_TRACESYM_ADDRESSES_OFF
                                                              : QUARN_TRACESYM_ADDRESSES_AUTOMATIC;
        c_.two_lines = from.two_lines_ ? 1 : 0;
        c_.columns = from.columns_ ? 1 : 0;
        c_.source_lines = from.source_lines_;
    }
    c_trace_options(const c_trace_options&) = delete;
    c_trace_options& operator=(const c_trace_options&) = delete;

    const quarn_trace_options& get() const noexcept { return c_; }

private:
    static const char* const* list(const std::vector<std::string>& from,
                                   std::vector<const char*>& into)
    {
        if (from.empty())
            return nullptr;
        for (const std::string& text : from)
            into.push_back(text.c_str());
        into.push_back(nullptr);
        return into.data();
    }
    static int keep(void* context, const quarn_frame_record* record) noexcept
    {
        try {
            frame_view frame;
            frame.module = text_view(record->module);
            frame.offset = record->offset;
            frame.function = text_view(record->function);
            frame.file = text_view(record->file);
            frame.line = record->line;
            frame.column = record->column;
            frame.inlined = record->inlined != 0;
            return (*static_cast<const std::function<bool(const frame_view&)>*>(context))(frame)
                       ? 1
                       : 0;
        } catch (...) {
            return 1;
        }
    }

    quarn_trace_options c_;
    std::vector<const char*> modules_;
    std::vector<const char*> functions_;
};

// The C options that the calls without options use: every default, the
// frames from the environment.
inline quarn_trace_options default_options() noexcept
{
    quarn_trace_options options{};
    options.size = sizeof options;
    return options;
}

inline quarn_trace_options options_showing(frames shown) noexcept
{
    quarn_trace_options options = default_options();
    options.frames = shown == frames::all    ? QUARN_TRACESYM_FRAMES_ALL
                     : shown == frames::none ? QUARN_TRACESYM_FRAMES_NONE
                                             : QUARN_TRACESYM_FRAMES_TRIMMED;
    return options;
}

// More physical frames than this are cut from a captured trace.
constexpr int max_captured_frames = 1024;

inline int capture_skip(std::size_t skip) noexcept
{
    // This function's caller, current(), is left out too.
    return skip < static_cast<std::size_t>(max_captured_frames) ? static_cast<int>(skip) + 1
                                                                : max_captured_frames + 1;
}

inline int capture_capacity(std::size_t max_depth) noexcept
{
    return max_depth < static_cast<std::size_t>(max_captured_frames) ? static_cast<int>(max_depth)
                                                                     : max_captured_frames;
}

inline bool starts_with_ignoring_case(const char* text, const char* start) noexcept
{
    for (; *start != '\0'; ++text, ++start) {
        const char c = *text >= 'A' && *text <= 'Z' ? static_cast<char>(*text - 'A' + 'a') : *text;
        if (c != *start)
            return false;
    }
    return true;
}

// A module linked with -static-libstdc++ keeps the exceptions it handles in
// its own copy of libstdc++, where the trace library does not look.
inline bool links_static_libstdcxx() noexcept
{
#if defined(__GLIBCXX__)
    // int's type information is defined in libstdc++ alone: the DLL's, or
    // the module's own copy.
    static const bool answer = [] {
        // The start of the module's name is enough, and needs no memory.
        char module[16];
        quarn_frame_record frame{};
        frame.size = sizeof frame;
        frame.module = module;
        frame.module_capacity = sizeof module;
        return quarn_tracesym_resolve_record(&typeid(int), &frame) == 1 &&
               !starts_with_ignoring_case(module, "libstdc++");
    }();
    return answer;
#else
    return false;
#endif
}

// The thrown object that an exception_ptr holds: libstdc++'s and libc++'s
// are one pointer to it. Null with other run-times.
inline const void* stored_object(const std::exception_ptr& stored) noexcept
{
#if defined(QUARN_TRACESYM_CXXABI)
    static_assert(sizeof stored == sizeof(void*));
    const void* object = nullptr;
    std::memcpy(&object, static_cast<const void*>(&stored), sizeof object);
    return object;
#else
    (void)stored;
    return nullptr;
#endif
}

inline constexpr const char static_libstdcxx_note[] =
    "no trace: this module is linked with -static-libstdc++, whose exceptions the trace "
    "library cannot see";
inline constexpr const char unrecorded_note[] = "no trace was recorded for this exception";

// One frame as the printing functions show it: `function at file:line`,
// `function (module+0xOFFSET)` without a source, `module+0xOFFSET` without a
// name, `0xADDRESS` in no module.
inline std::string describe(const frame_info& frame, std::uintptr_t address)
{
    return frame_text(reinterpret_cast<const void*>(address), frame.module, frame.offset,
                      frame.function, frame.file, frame.line, frame.inlined, 0);
}

inline void* os_handle(std::FILE* file) noexcept
{
    std::fflush(file);
    const int descriptor = _fileno(file);
    const intptr_t handle = descriptor < 0 ? -1 : _get_osfhandle(descriptor);
    return handle == -1 || handle == -2 ? nullptr : reinterpret_cast<void*>(handle);
}

inline std::string format_trace(const char* heading, const char* note,
                                const std::vector<const void*>& addresses,
                                const quarn_trace_options& options)
{
    std::string text(4096, '\0');
    for (;;) {
        const auto length = quarn_tracesym_format_trace_with(
            text.data(), text.size(), heading, note, addresses.data(),
            static_cast<int>(addresses.size()), &options);
        if (length < text.size()) {
            text.resize(static_cast<std::size_t>(length));
            return text;
        }
        text.assign(static_cast<std::size_t>(length) + 1, '\0');
    }
}

inline void print_trace(std::FILE* file, const char* heading, const char* note,
                        const std::vector<const void*>& addresses,
                        const quarn_trace_options& options)
{
    // As std::cerr's tie: what this module's run-time holds for standard
    // output goes first. quarn_narrowio's streams go next, in the library.
    if (file == stderr)
        std::fflush(stdout);
    void* const handle = os_handle(file);
    if (handle != nullptr) {
        quarn_tracesym_print_trace_with(handle, heading, note, addresses.data(),
                                        static_cast<int>(addresses.size()), &options);
    } else {
        const std::string text = format_trace(heading, note, addresses, options);
        std::fwrite(text.data(), 1, text.size(), file);
    }
}

} // namespace detail

// One frame of a trace. The frames of an inline chain are entries of their
// own that share native_handle(), the return address they were found at.
// An entry keeps what its trace resolved it to.
class stacktrace_entry {
public:
    using native_handle_type = std::uintptr_t;

    stacktrace_entry() noexcept = default;

    native_handle_type native_handle() const noexcept { return address_; }
    explicit operator bool() const noexcept { return address_ != 0; }
    // The function, demangled; empty where not known, as are the file and 0
    // for the line.
    std::string description() const { return frame_.function; }
    std::string source_file() const { return frame_.file; }
    std::uint_least32_t source_line() const { return frame_.line; }
    // Where on the line, from 1; 0 where the debug information gives no
    // column. Beside C++23's members: the column of the call for a caller in
    // an inline chain, of the address for the innermost frame.
    std::uint_least32_t source_column() const { return frame_.column; }
    // True when this frame's function was inlined into the next entry's.
    bool inlined() const noexcept { return frame_.inlined; }

    friend bool operator==(const stacktrace_entry& a, const stacktrace_entry& b) noexcept
    {
        return a.address_ == b.address_ && a.depth_ == b.depth_;
    }
    friend bool operator!=(const stacktrace_entry& a, const stacktrace_entry& b) noexcept
    {
        return !(a == b);
    }
    friend bool operator<(const stacktrace_entry& a, const stacktrace_entry& b) noexcept
    {
        return a.address_ != b.address_ ? a.address_ < b.address_ : a.depth_ < b.depth_;
    }
    friend bool operator>(const stacktrace_entry& a, const stacktrace_entry& b) noexcept
    {
        return b < a;
    }
    friend bool operator<=(const stacktrace_entry& a, const stacktrace_entry& b) noexcept
    {
        return !(b < a);
    }
    friend bool operator>=(const stacktrace_entry& a, const stacktrace_entry& b) noexcept
    {
        return !(a < b);
    }
    friend std::string to_string(const stacktrace_entry& entry)
    {
        return detail::describe(entry.frame_, entry.address_);
    }
    // The entry as a trace printed with `options` shows it, without "#N ";
    // its frames, filters and predicate aside.
    friend std::string to_string(const stacktrace_entry& entry, const trace_options& options)
    {
        const detail::c_trace_options c(options);
        return detail::frame_text(reinterpret_cast<const void*>(entry.address_), entry.frame_,
                                  c.get());
    }

private:
    template <class Allocator> friend class basic_stacktrace;

    stacktrace_entry(native_handle_type address, int depth, detail::frame_info frame) noexcept
        : address_(address), depth_(depth), frame_(std::move(frame))
    {
    }

    native_handle_type address_ = 0;
    int depth_ = 0;
    detail::frame_info frame_;

public:
#if defined(__cpp_impl_three_way_comparison)
    // By address, as the operators above do; the frames of one address's inline
    // chain innermost first.
    friend std::strong_ordering operator<=>(const stacktrace_entry& a,
                                            const stacktrace_entry& b) noexcept
    {
        return a.address_ != b.address_ ? a.address_ <=> b.address_ : a.depth_ <=> b.depth_;
    }
#endif
};

// A trace of the calling thread, innermost frame first, as C++23's
// std::basic_stacktrace. Every entry is kept; only printing leaves some out.
// A trace is taken as return addresses alone; their inline chains are
// resolved once, when an entry, the size or the text is first asked for, and
// kept for the trace and its copies.
template <class Allocator> class basic_stacktrace {
    using entries_type = std::vector<stacktrace_entry, Allocator>;
    using addresses_type =
        std::vector<const void*,
                    typename std::allocator_traits<Allocator>::template rebind_alloc<const void*>>;

    // The entries are made by the first thread that asks and published by
    // one exchange; a thread that lost the race drops its own. No lock: the
    // run-time's once and mutex need the threads library, which a clang or
    // zig program does not always link.
    struct chains {
        chains(void* const* from, int count, const Allocator& made_with)
            : addresses(from, from + count, made_with), allocator(made_with)
        {
        }
        chains(const chains&) = delete;
        chains& operator=(const chains&) = delete;
        ~chains() { delete entries.load(std::memory_order_acquire); }
        addresses_type addresses;
        Allocator allocator;
        std::atomic<entries_type*> entries{nullptr};
    };

public:
    using value_type = stacktrace_entry;
    using const_reference = const value_type&;
    using reference = value_type&;
    using const_iterator = typename entries_type::const_iterator;
    using iterator = const_iterator;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using difference_type = typename entries_type::difference_type;
    using size_type = typename entries_type::size_type;
    using allocator_type = Allocator;

    // The caller's trace, from the caller of current() outwards; `skip` and
    // `max_depth` count return addresses, each with its whole inline chain.
    // On any thread, at any time; empty when memory runs out.
    QUARN_TRACESYM_NOINLINE static basic_stacktrace
    current(const allocator_type& allocator = allocator_type()) noexcept
    {
        void* addresses[detail::max_captured_frames];
        const int count =
            quarn_tracesym_capture(detail::capture_skip(0), addresses, detail::max_captured_frames);
        return from_addresses(addresses, count, allocator);
    }
    QUARN_TRACESYM_NOINLINE static basic_stacktrace
    current(size_type skip, const allocator_type& allocator = allocator_type()) noexcept
    {
        void* addresses[detail::max_captured_frames];
        const int count = quarn_tracesym_capture(detail::capture_skip(skip), addresses,
                                                 detail::max_captured_frames);
        return from_addresses(addresses, count, allocator);
    }
    QUARN_TRACESYM_NOINLINE static basic_stacktrace
    current(size_type skip, size_type max_depth,
            const allocator_type& allocator = allocator_type()) noexcept
    {
        void* addresses[detail::max_captured_frames];
        const int count = quarn_tracesym_capture(detail::capture_skip(skip), addresses,
                                                 detail::capture_capacity(max_depth));
        return from_addresses(addresses, count, allocator);
    }

    // The trace recorded when the exception that the calling thread handles
    // was thrown (quarn_throwsnap's), from the throw machinery outwards;
    // empty when there is none or the calling module cannot have one
    // (-static-libstdc++).
    static basic_stacktrace
    from_current_exception(const allocator_type& allocator = allocator_type()) noexcept
    {
        return from_dump(quarn_stacktrace_impl_current_exception_stacktrace(), allocator);
    }
    // The trace of that exception's latest rethrow (`throw;`, or
    // std::rethrow_exception, on any thread); empty when it was not rethrown.
    static basic_stacktrace
    from_current_exception_rethrow(const allocator_type& allocator = allocator_type()) noexcept
    {
        return from_dump(quarn_throwsnap_current_exception_rethrow_stacktrace(), allocator);
    }

    // The trace recorded when the exception that `stored` holds was first
    // thrown, on this thread or another, as from_current_exception() gives
    // it to the handler that catches that exception; with libstdc++ and
    // libc++, whose exception_ptr names the thrown object. Empty for a null
    // pointer, where none was recorded and with other run-times.
    static basic_stacktrace
    from_exception_ptr(const std::exception_ptr& stored,
                       const allocator_type& allocator = allocator_type()) noexcept
    {
        return from_stored(stored, &quarn_throwsnap_exception_object_stacktrace, allocator);
    }
    // The trace of that exception's latest rethrow on the calling thread;
    // empty when it was not rethrown there.
    static basic_stacktrace
    from_exception_ptr_rethrow(const std::exception_ptr& stored,
                               const allocator_type& allocator = allocator_type()) noexcept
    {
        return from_stored(stored, &quarn_throwsnap_exception_object_rethrow_stacktrace, allocator);
    }

    basic_stacktrace() noexcept(noexcept(allocator_type())) = default;
    explicit basic_stacktrace(const allocator_type& allocator) noexcept : allocator_(allocator) {}

    allocator_type get_allocator() const noexcept { return allocator_; }

    const_iterator begin() const noexcept
    {
        const entries_type* const entries = resolved();
        return entries != nullptr ? entries->begin() : const_iterator();
    }
    const_iterator end() const noexcept
    {
        const entries_type* const entries = resolved();
        return entries != nullptr ? entries->end() : const_iterator();
    }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    const_reverse_iterator crbegin() const noexcept { return rbegin(); }
    const_reverse_iterator crend() const noexcept { return rend(); }

    [[nodiscard]] bool empty() const noexcept { return size() == 0; }
    size_type size() const noexcept
    {
        const entries_type* const entries = resolved();
        return entries != nullptr ? entries->size() : 0;
    }
    size_type max_size() const noexcept
    {
        return std::allocator_traits<Allocator>::max_size(allocator_);
    }

    const_reference operator[](size_type position) const { return (*resolved())[position]; }
    const_reference at(size_type position) const
    {
        if (position >= size())
            throw std::out_of_range("quarn::tracesym::basic_stacktrace::at");
        return (*resolved())[position];
    }

    void swap(basic_stacktrace& other) noexcept
    {
        using std::swap;
        swap(allocator_, other.allocator_);
        chains_.swap(other.chains_);
    }

    friend bool operator==(const basic_stacktrace& a, const basic_stacktrace& b) noexcept
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator!=(const basic_stacktrace& a, const basic_stacktrace& b) noexcept
    {
        return !(a == b);
    }
#if defined(__cpp_impl_three_way_comparison)
    // As C++23 orders traces: the shorter first, traces of one length by
    // their entries.
    friend std::strong_ordering operator<=>(const basic_stacktrace& a,
                                            const basic_stacktrace& b) noexcept
    {
        if (const auto by_size = a.size() <=> b.size(); by_size != 0)
            return by_size;
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }
#endif

    // The return addresses, one for each inline chain, innermost first.
    std::vector<const void*> return_addresses() const
    {
        if (chains_ == nullptr)
            return {};
        return std::vector<const void*>(chains_->addresses.begin(), chains_->addresses.end());
    }

private:
    static basic_stacktrace from_dump(const void* dump, const allocator_type& allocator) noexcept
    {
        if (dump == nullptr || detail::links_static_libstdcxx())
            return basic_stacktrace(allocator);
        void* addresses[QUARN_THROWSNAP_FRAME_DUMP_ADDRESSES];
        int count = 0;
        detail::for_each_dump_address(dump, [&addresses, &count](std::uint64_t address) {
            addresses[count++] = reinterpret_cast<void*>(address);
        });
        return from_addresses(addresses, count, allocator);
    }
    static basic_stacktrace from_stored(const std::exception_ptr& stored,
                                        int (*query)(const void*, void*),
                                        const allocator_type& allocator) noexcept
    {
        std::uint64_t dump[QUARN_THROWSNAP_FRAME_DUMP_ADDRESSES + 1];
        const void* const object = detail::stored_object(stored);
        if (object == nullptr || query(object, dump) != 1)
            return basic_stacktrace(allocator);
        return from_dump(dump, allocator);
    }
    static basic_stacktrace from_addresses(void* const* addresses, int count,
                                           const allocator_type& allocator) noexcept
    {
        basic_stacktrace trace(allocator);
        try {
            if (count > 0)
                trace.chains_ =
                    std::allocate_shared<chains>(allocator, addresses, count, allocator);
        } catch (...) {
        }
        return trace;
    }

    // Each return address's chain, innermost first; none when memory runs
    // out, and null when not even that can be made.
    static entries_type* resolve(const chains& trace) noexcept
    {
        entries_type* entries = nullptr;
        try {
            entries = new entries_type(trace.allocator);
            for (const void* address : trace.addresses) {
                const auto handle = reinterpret_cast<std::uintptr_t>(address);
                std::vector<detail::frame_info> chain = detail::resolve_chain(address);
                if (chain.empty())
                    entries->push_back(stacktrace_entry(handle, 0, detail::frame_info{}));
                for (std::size_t depth = 0; depth < chain.size(); ++depth)
                    entries->push_back(
                        stacktrace_entry(handle, static_cast<int>(depth), std::move(chain[depth])));
            }
        } catch (...) {
            if (entries != nullptr)
                entries->clear();
        }
        return entries;
    }

    // The entries, resolved once for the trace and its copies; null for a
    // trace of no address.
    const entries_type* resolved() const noexcept
    {
        if (chains_ == nullptr)
            return nullptr;
        entries_type* found = chains_->entries.load(std::memory_order_acquire);
        if (found != nullptr)
            return found;
        entries_type* const made = resolve(*chains_);
        if (made == nullptr)
            return nullptr;
        if (chains_->entries.compare_exchange_strong(found, made, std::memory_order_acq_rel,
                                                     std::memory_order_acquire))
            return made;
        delete made;
        return found;
    }

    allocator_type allocator_;
    std::shared_ptr<chains> chains_;
};

template <class Allocator>
void swap(basic_stacktrace<Allocator>& a, basic_stacktrace<Allocator>& b) noexcept
{
    a.swap(b);
}

// Every entry, one a line: `#N function at file:line`, as the printing
// functions show them, but none left out.
template <class Allocator> std::string to_string(const basic_stacktrace<Allocator>& trace)
{
    std::string text;
    std::size_t number = 0;
    for (const stacktrace_entry& entry : trace)
        text += "#" + std::to_string(number++) + " " + to_string(entry) + "\n";
    return text;
}

inline std::ostream& operator<<(std::ostream& out, const stacktrace_entry& entry)
{
    return out << to_string(entry);
}

template <class Allocator>
std::ostream& operator<<(std::ostream& out, const basic_stacktrace<Allocator>& trace)
{
    return out << to_string(trace);
}

// The trace, one frame a line, to a C stream: UTF-16 with colours on a
// console (none when NO_COLOR is set), UTF-8 bytes elsewhere. Without
// `shown` or options, QUARN_BACKTRACE chooses the frames.
template <class Allocator>
void print(const basic_stacktrace<Allocator>& trace, std::FILE* file = stderr)
{
    detail::print_trace(file, nullptr, nullptr, trace.return_addresses(),
                        detail::default_options());
}
template <class Allocator>
void print(const basic_stacktrace<Allocator>& trace, std::FILE* file, frames shown)
{
    detail::print_trace(file, nullptr, nullptr, trace.return_addresses(),
                        detail::options_showing(shown));
}
template <class Allocator>
void print(const basic_stacktrace<Allocator>& trace, std::FILE* file, const trace_options& options)
{
    const detail::c_trace_options c(options);
    detail::print_trace(file, nullptr, nullptr, trace.return_addresses(), c.get());
}

// The same text as UTF-8, uncoloured (unless the options colour it), to a
// C++ stream.
template <class Allocator> void print(const basic_stacktrace<Allocator>& trace, std::ostream& out)
{
    out << detail::format_trace(nullptr, nullptr, trace.return_addresses(),
                                detail::default_options());
}
template <class Allocator>
void print(const basic_stacktrace<Allocator>& trace, std::ostream& out, frames shown)
{
    out << detail::format_trace(nullptr, nullptr, trace.return_addresses(),
                                detail::options_showing(shown));
}
template <class Allocator>
void print(const basic_stacktrace<Allocator>& trace, std::ostream& out,
           const trace_options& options)
{
    out << to_string(trace, options);
}

// The text that print(trace, out, options) writes.
template <class Allocator>
std::string to_string(const basic_stacktrace<Allocator>& trace, const trace_options& options)
{
    const detail::c_trace_options c(options);
    return detail::format_trace(nullptr, nullptr, trace.return_addresses(), c.get());
}

namespace detail {

// One exception of a report: its heading, why it has no trace, where it
// was thrown and where it was rethrown last.
struct exception_level {
    std::string heading;
    const char* note = nullptr;
    std::vector<const void*> addresses;
    std::vector<const void*> rethrow_addresses;
};

// The handled exception, then each exception nested in it
// (std::nested_exception::nested_ptr()), innermost last, and how many more
// nested ones were left out: beyond max_nested_levels, counted up to
// max_counted_levels more (a chain can be made into a ring).
struct exception_report {
    std::vector<exception_level> levels;
    std::size_t levels_left_out = 0;
    bool uncounted_levels_left_out = false;
};

inline constexpr std::size_t max_nested_levels = 100;
inline constexpr std::size_t max_counted_levels = 1000;

#if defined(QUARN_TRACESYM_CXXABI)
inline std::string type_name(const char* name)
{
    int status = 0;
    char* const readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string text = readable != nullptr ? readable : name;
    std::free(readable);
    return text;
}
#endif

// The handled exception's heading, made in `heading`: the prefix, its type
// and, for a std::exception, what(); and the exception nested in it, if any.
// Finding them throws the exception once more. The type is there before
// what() is called, for a report that a throwing what() ends.
inline void make_heading(std::string& heading, const char* prefix, std::exception_ptr& nested)
{
#if defined(QUARN_TRACESYM_CXXABI)
    heading = prefix + type_name(abi::__cxa_current_exception_type()->name());
#else
    heading = std::string(prefix) + "an exception";
#endif
    try {
        throw;
    } catch (const std::exception& exception) {
#if !defined(QUARN_TRACESYM_CXXABI)
        heading = std::string(prefix) + typeid(exception).name();
#endif
        if (const auto* const inner = dynamic_cast<const std::nested_exception*>(&exception))
            nested = inner->nested_ptr();
        const char* const what = exception.what();
        heading += ": ";
        heading += what;
    } catch (const std::nested_exception& inner) {
#if !defined(QUARN_TRACESYM_CXXABI)
        heading = std::string(prefix) + typeid(inner).name();
#endif
        nested = inner.nested_ptr();
    } catch (...) {
    }
}

inline void take_traces(exception_level& level, const stacktrace& thrown,
                        const stacktrace& rethrown)
{
    level.addresses = thrown.return_addresses();
    level.rethrow_addresses = rethrown.return_addresses();
    if (level.addresses.empty())
        level.note = links_static_libstdcxx() ? static_libstdcxx_note : unrecorded_note;
}

inline std::exception_ptr nested_in(const std::exception_ptr& stored)
{
    try {
        std::rethrow_exception(stored);
    } catch (const std::nested_exception& outer) {
        return outer.nested_ptr();
    } catch (...) {
    }
    return nullptr;
}

// The levels of the chain from `next` inwards, each found through its
// exception_ptr: its traces first, then, by throwing it, its heading.
inline void add_nested_levels(exception_report& report, std::exception_ptr next)
{
    for (; next && report.levels.size() <= max_nested_levels;) {
        report.levels.emplace_back();
        exception_level& level = report.levels.back();
        take_traces(level, stacktrace::from_exception_ptr(next),
                    stacktrace::from_exception_ptr_rethrow(next));
        std::exception_ptr inner;
        try {
            std::rethrow_exception(next);
        } catch (...) {
            make_heading(level.heading, "nested: ", inner);
        }
        next = std::move(inner);
    }
    for (; next && report.levels_left_out < max_counted_levels; ++report.levels_left_out)
        next = nested_in(next);
    report.uncounted_levels_left_out = static_cast<bool>(next);
}

// The report that the calling thread is making, while it makes it: what()
// is noexcept, so one that throws ends the program through terminate, whose
// report then prints what had been found.
inline const exception_report*& report_being_made() noexcept
{
    static thread_local const exception_report* report = nullptr;
    return report;
}

inline constexpr const char report_cut_note[] =
    "what() of this exception threw: the report ends here";

// The handled exception's type, what(), throw-time trace and rethrow trace,
// then those of each exception nested in it. The exceptions are thrown once
// more, unrecorded, to find them.
inline exception_report current_exception_report(const char* prefix)
{
    exception_report report;
    struct made_report {
        const exception_report* before;
        ~made_report() { report_being_made() = before; }
    } const made{report_being_made()};
    report_being_made() = &report;
    report.levels.emplace_back();
    const stacktrace thrown = stacktrace::from_current_exception();
    const stacktrace rethrown = stacktrace::from_current_exception_rethrow();
    bool* const recording = quarn_stacktrace_impl_ref_capture_stacktraces_at_throw();
    const bool recorded = *recording;
    *recording = false;
    struct recording_restorer {
        bool* recording;
        bool recorded;
        ~recording_restorer() { *recording = recorded; }
    } const restorer{recording, recorded};
#if defined(QUARN_TRACESYM_CXXABI)
    const bool handling = abi::__cxa_current_exception_type() != nullptr;
#else
    const bool handling = static_cast<bool>(std::current_exception());
#endif
    if (!handling) {
        report.levels[0].heading = "no exception is being handled";
        return report;
    }
    take_traces(report.levels[0], thrown, rethrown);
    std::exception_ptr nested;
    make_heading(report.levels[0].heading, prefix, nested);
    add_nested_levels(report, std::move(nested));
    return report;
}

// The line that ends a report whose chain was cut; empty for a whole one.
inline std::string levels_left_out_note(const exception_report& report)
{
    if (report.levels_left_out == 0)
        return {};
    return (report.uncounted_levels_left_out ? "over " : "") +
           std::to_string(report.levels_left_out) +
           (report.levels_left_out == 1 && !report.uncounted_levels_left_out
                ? " more nested exception is left out"
                : " more nested exceptions are left out");
}

// One level, then "rethrown at" and the rethrow's frames when there was one.
inline void print_exception_level(std::FILE* file, const exception_level& level,
                                  const quarn_trace_options& options)
{
    print_trace(file, level.heading.c_str(), level.note, level.addresses, options);
    if (!level.rethrow_addresses.empty())
        print_trace(file, "rethrown at", nullptr, level.rethrow_addresses, options);
}

inline std::string format_exception_level(const exception_level& level,
                                          const quarn_trace_options& options)
{
    std::string text = format_trace(level.heading.c_str(), level.note, level.addresses, options);
    if (!level.rethrow_addresses.empty())
        text += format_trace("rethrown at", nullptr, level.rethrow_addresses, options);
    return text;
}

inline void print_exception_report(std::FILE* file, const exception_report& report,
                                   const quarn_trace_options& options)
{
    for (const exception_level& level : report.levels)
        print_exception_level(file, level, options);
    if (report.levels_left_out != 0)
        print_trace(file, nullptr, levels_left_out_note(report).c_str(), {}, options);
}

inline std::string format_exception_report(const exception_report& report,
                                           const quarn_trace_options& options)
{
    std::string text;
    for (const exception_level& level : report.levels)
        text += format_exception_level(level, options);
    if (report.levels_left_out != 0)
        text += format_trace(nullptr, levels_left_out_note(report).c_str(), {}, options);
    return text;
}

} // namespace detail

// The exception that the calling thread handles, as `type: what()` (what()
// for a std::exception only), then where it was thrown, one frame a line;
// one line saying why when there is no trace; for an exception that was
// rethrown, then "rethrown at" and where its latest rethrow was. Then each
// exception nested in it (std::throw_with_nested, nested_ptr()), innermost
// last, in the same form under `nested: `; past 100 of them, a line says how
// many more are left out. To a C stream: UTF-16 with colours on a console
// (none when NO_COLOR is set), UTF-8 bytes elsewhere; to stderr, stdout or a
// console after what the program's output streams (quarn_narrowio's and the
// run-time's) hold. Without `shown` or options, QUARN_BACKTRACE chooses the
// frames.
inline void print_current_exception(std::FILE* file = stderr)
{
    detail::print_exception_report(file, detail::current_exception_report(""),
                                   detail::default_options());
}
inline void print_current_exception(std::FILE* file, frames shown)
{
    detail::print_exception_report(file, detail::current_exception_report(""),
                                   detail::options_showing(shown));
}
inline void print_current_exception(std::FILE* file, const trace_options& options)
{
    const detail::c_trace_options c(options);
    detail::print_exception_report(file, detail::current_exception_report(""), c.get());
}

// The same text as UTF-8, uncoloured (unless the options colour it), to a
// C++ stream.
inline void print_current_exception(std::ostream& out)
{
    out << detail::format_exception_report(detail::current_exception_report(""),
                                           detail::default_options());
}
inline void print_current_exception(std::ostream& out, frames shown)
{
    out << detail::format_exception_report(detail::current_exception_report(""),
                                           detail::options_showing(shown));
}
inline void print_current_exception(std::ostream& out, const trace_options& options)
{
    const detail::c_trace_options c(options);
    out << detail::format_exception_report(detail::current_exception_report(""), c.get());
}

// The options the crash handler reports with (quarn_tracesym_set_crash_trace_options):
// false, changing nothing, for options with a predicate, which the crash handler
// never runs, or lists longer than it keeps.
inline bool set_crash_trace_options(const trace_options& options)
{
    const detail::c_trace_options c(options);
    return quarn_tracesym_set_crash_trace_options(&c.get()) == 1;
}

namespace detail {

inline std::terminate_handler& previous_terminate_handler() noexcept
{
    static std::terminate_handler handler = nullptr;
    return handler;
}

// The options of the terminate report; null for the defaults.
inline const trace_options*& terminate_options() noexcept
{
    static const trace_options* options = nullptr;
    return options;
}

inline quarn_trace_options terminate_c_options(std::unique_ptr<c_trace_options>& held)
{
    if (terminate_options() == nullptr)
        return default_options();
    held = std::make_unique<c_trace_options>(*terminate_options());
    return held->get();
}

// libstdc++'s default handler prints the exception once more, in its own
// words and as bytes a console garbles beyond ASCII: the report has said it.
inline bool prints_the_exception_again(std::terminate_handler handler) noexcept
{
#if defined(__GLIBCXX__)
    return handler == &__gnu_cxx::__verbose_terminate_handler ||
           quarn_tracesym_detail_is_verbose_terminate_handler(handler) != 0;
#else
    (void)handler;
    return false;
#endif
}

[[noreturn]] inline void report_terminate() noexcept
{
    // A fault while reporting ends up here again: then the report is left,
    // or, when what() threw while the report was being made, what had been
    // found of it is printed.
    static thread_local bool reporting = false;
    const exception_report* const cut = report_being_made();
    if (reporting && cut != nullptr) {
        report_being_made() = nullptr;
        try {
            std::unique_ptr<c_trace_options> held;
            const quarn_trace_options options = terminate_c_options(held);
            print_exception_report(stderr, *cut, options);
            print_trace(stderr, nullptr, report_cut_note, {}, options);
        } catch (...) {
        }
    } else if (!reporting) {
        reporting = true;
        try {
#if defined(__GLIBCXX__)
            const bool handling = abi::__cxa_current_exception_type() != nullptr;
#else
            const bool handling = static_cast<bool>(std::current_exception());
#endif
            std::unique_ptr<c_trace_options> held;
            const quarn_trace_options options = terminate_c_options(held);
            if (handling) {
                print_exception_report(
                    stderr, current_exception_report("terminate called after throwing "), options);
            } else {
                print_trace(stderr, "terminate called without an active exception", nullptr,
                            stacktrace::current(1).return_addresses(), options);
            }
        } catch (...) {
        }
    }
    const std::terminate_handler previous = previous_terminate_handler();
    if (previous != nullptr && !prints_the_exception_again(previous))
        previous();
    std::abort();
}

#if defined(__GLIBCXX__) && defined(__SEH__)
// With SEH, libgcc ends a `throw;` that nothing catches with abort() where
// the C++ ABI calls std::terminate. abort() raises SIGABRT first; there the
// exception is still the thread's handled one, marked rethrown, and the
// unwinder found no handler for it: it is taken up as libstdc++ would have
// done before terminate, and terminate runs.

using abort_handler = void (*)(int);

inline abort_handler& previous_abort_handler() noexcept
{
    static abort_handler handler = SIG_DFL;
    return handler;
}

// The unwinder's header of the exception that a `throw;` found no handler
// for, or null. It reads, per the C++ ABI, libstdc++'s per-thread state (its
// list of caught exceptions and count of uncaught ones, __cxa_eh_globals) and
// the record in front of a thrown object (__cxa_exception): the handler count,
// negative while rethrown, and the unwinder's header at its end, whose
// exception class says libstdc++'s and whose second private word names the
// frame of the handler found, 0 while none is.
inline void* unhandled_rethrow() noexcept
{
    constexpr std::size_t handler_count_at = 40;
    constexpr std::size_t unwind_header_at = 80;
    constexpr std::size_t handler_frame_at = unwind_header_at + 24;
    constexpr std::uint64_t libstdcxx_class = 0x474E5543432B2B00; // "GNUCC++", and a kind byte
    struct exception_state {
        const char* caught;
        unsigned int uncaught;
    };
    exception_state state;
    std::memcpy(&state, abi::__cxa_get_globals(), sizeof state);
    if (state.caught == nullptr || state.uncaught == 0)
        return nullptr;
    int handler_count = 0;
    std::uint64_t exception_class = 0;
    std::uint64_t handler_frame = 0;
    std::memcpy(&handler_count, state.caught + handler_count_at, sizeof handler_count);
    std::memcpy(&exception_class, state.caught + unwind_header_at, sizeof exception_class);
    std::memcpy(&handler_frame, state.caught + handler_frame_at, sizeof handler_frame);
    if ((exception_class & ~std::uint64_t{0xFF}) != libstdcxx_class || handler_count >= 0 ||
        handler_frame != 0)
        return nullptr;
    return const_cast<char*>(state.caught + unwind_header_at);
}

inline void take_unhandled_rethrow(int signal_number)
{
    // The run-time has put the default back before calling this.
    const abort_handler previous = previous_abort_handler();
    if (void* const rethrown = unhandled_rethrow()) {
        // The abort that ends terminate then meets what it would have.
        std::signal(SIGABRT, previous);
        abi::__cxa_begin_catch(rethrown);
        std::terminate();
    }
    if (previous != SIG_DFL && previous != SIG_IGN)
        previous(signal_number);
}
#endif

} // namespace detail

// From this call on, std::terminate first prints the exception that ended the
// program, as print_current_exception() does, or where terminate was called
// when no exception is handled, and then runs the handler that was installed
// before; libstdc++'s default one, which would print the exception again, is
// left out, and the program aborts as it would (exit code 3). A `throw;` that
// nothing catches gets there too, with the trace of its first throw: MinGW's
// unwinder ends it with abort(), which is taken through a SIGABRT handler
// that runs the one installed before for any other abort. Calling it again
// does nothing. Without options, QUARN_BACKTRACE, read at the report, chooses
// the frames.
inline void install_terminate_handler()
{
    if (std::get_terminate() == &detail::report_terminate)
        return;
    detail::previous_terminate_handler() = std::set_terminate(&detail::report_terminate);
#if defined(__GLIBCXX__) && defined(__SEH__)
    const detail::abort_handler previous = std::signal(SIGABRT, &detail::take_unhandled_rethrow);
    if (previous != SIG_ERR)
        detail::previous_abort_handler() = previous;
#endif
}

// The same, reporting as `options` says; a later call replaces the options.
inline void install_terminate_handler(const trace_options& options)
{
    // Those replaced stay: a terminate on another thread may be reading them.
    detail::terminate_options() = new trace_options(options);
    install_terminate_handler();
}

} // namespace quarn::tracesym

template <> struct std::hash<quarn::tracesym::stacktrace_entry> {
    std::size_t operator()(const quarn::tracesym::stacktrace_entry& entry) const noexcept
    {
        return std::hash<std::uintptr_t>()(entry.native_handle());
    }
};

template <class Allocator> struct std::hash<quarn::tracesym::basic_stacktrace<Allocator>> {
    std::size_t operator()(const quarn::tracesym::basic_stacktrace<Allocator>& trace) const noexcept
    {
        std::size_t value = trace.size();
        for (const quarn::tracesym::stacktrace_entry& entry : trace)
            value = value * 31 + std::hash<quarn::tracesym::stacktrace_entry>()(entry);
        return value;
    }
};

#endif
