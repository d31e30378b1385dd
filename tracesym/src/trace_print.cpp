/*
 * Turns an array of code addresses into a readable stack trace, written to a Windows handle or
 * into a character array. The C entry points at the end turn their flags or options into a layout,
 * build a sink and call write_trace. That trims the machinery at both ends of the stack, resolves
 * each remaining address into its chain of inlined functions, filters the chain and writes one
 * frame at a time through write_frame_text. All text reaches the sink with a style, and the sink
 * alone decides how a style becomes colour. A sink's finish() has to come last, since it restores
 * the colour and reports the outcome.
 */
#include "trace_print.hpp"

#include "source_snippet.hpp"

#include <quarn/tracesym.h>
#include <quarn/tracesym.hpp>
#include <quarn/tracesym/detail/frame_text.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <optional>

namespace quarn::tracesym::detail {
namespace {

bool is_one_of(const char* module, const char* const* starts)
{
    // The list has no count, so it must end in a null pointer.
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
        // A start matches only where the name ends there or goes on with one of four characters.
        // "invoke_main+0x12" and "__scrt_common_main_seh" match, while a program's own
        // "invoke_mainly" does not.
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
        // The offsets follow from the lengths: "include" fills at[1] to at[7], so a separator is
        // due at at[8], "c++" fills at[9] to at[11], and the next separator is at at[12]. Each
        // test runs only when the ones before it matched, so nothing past the terminator is read.
        // "/usr/include/c++/bits/invoke.h" matches.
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

// A half-open range of indexes into the addresses: `first` is shown, `end` is not.
struct shown_range {
    int first;
    int end;
};

// Trims in three passes: throw machinery from the front, start-up code from the back, then library
// headers from the back. The last two passes leave at least one address, and an address that does
// not resolve stops the pass that meets it.
shown_range frames_to_show(const void* const* addresses, int count, trace_layout layout)
{
    shown_range range{0, count};
    if (layout.shown == shown_frames::all)
        return range;
    quarn_resolved_frame frame;
    // When the trace begins at a fault, its first frame is where the fault happened, so it stays
    // even if it lies in a run-time module.
    if (!layout.fault_first) {
        while (range.first < count && quarn_tracesym_resolve(addresses[range.first], &frame) &&
               is_throw_machinery(frame))
            ++range.first;
        // Every frame looked like machinery, so all of them are kept rather than none.
        if (range.first == count)
            range.first = 0;
    }
    while (range.end - range.first > 1 &&
           quarn_tracesym_resolve(addresses[range.end - 1], &frame) && is_start(frame))
        --range.end;
    // The passes above look at one frame for each address. Here the whole inline chain counts: an
    // address is dropped only when each function inlined at it, and the one holding them, comes
    // from a library header.
    quarn_resolved_chain_frame chain[chain_capacity];
    while (range.end - range.first > 1) {
        const int frames =
            quarn_tracesym_resolve_chain(addresses[range.end - 1], chain, chain_capacity);
        // Above the capacity, some frames of the chain are not in the array, so it cannot be said
        // that all of them are in headers.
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

// Text fields of a record may be null, as in one that a caller filled; the code below can then
// treat null and empty alike.
const char* text_or_empty(const char* text)
{
    return text != nullptr ? text : "";
}

// Changes ASCII letters only and ignores the locale, so the bytes of longer UTF-8 sequences stay
// as they are.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with(const char* text, const char* start, bool ignoring_case)
{
    // The end of `text` needs no test of its own: its terminator differs from any character left
    // in `start`, which ends the loop with false. An empty start matches every text.
    for (; *start != '\0'; ++text, ++start) {
        if (ignoring_case ? lower(*text) != lower(*start) : *text != *start)
            return false;
    }
    return true;
}

bool starts_one_of(const char* text, const char* const* starts, bool ignoring_case)
{
    // A null list means that no such filter was given.
    if (starts == nullptr)
        return false;
    for (; *starts != nullptr; ++starts) {
        if (starts_with(text, *starts, ignoring_case))
            return true;
    }
    return false;
}

// Whether the filters leave the frame in; a predicate that throws leaves it.
bool kept(const frame_filter& filter, const quarn_frame_record& frame)
{
    // Modules are compared without regard to case, as Windows file names are, and functions
    // exactly, as C++ names are. A frame hidden here never reaches the predicate.
    if (starts_one_of(text_or_empty(frame.module), filter.hidden_modules, true) ||
        starts_one_of(text_or_empty(frame.function), filter.hidden_functions, false))
        return false;
    if (filter.keep == nullptr)
        return true;
    try {
        return filter.keep(filter.keep_context, &frame) != 0;
    } catch (...) {
        return true;
    }
}

void write_frame(text_sink& sink, int number, const quarn_frame_record& frame, const void* address,
                 bool fault, const trace_layout& layout, source_files* sources)
{
    char buffer[64];
    write_text(sink,
               fixed_text(buffer, sizeof buffer).add("#").add_decimal(number).add(" ").c_str(),
               text_style::number);
    // lookup_address moved a fault's address one byte on, so its offset is moved back by one. That
    // is done on a copy, because the record belongs to the caller.
    quarn_frame_record shown = frame;
    // A fault's offset is of the instruction, where the others are of the
    // call before the return address.
    if (fault && frame.module != nullptr && frame.module[0] != '\0')
        --shown.offset;
    write_frame_text(sink, address, shown, layout.style);
    write_text(sink, "\n", text_style::plain);
    // The snippet gets the file's full path, not the shortened one that the style may show,
    // because the file has to be opened. A frame with no file or line adds nothing here.
    if (sources != nullptr)
        sources->write(sink, frame.file, frame.line, layout.source_lines);
}

// Returns how many of the chain's frames were shown. `outermost` leaves out
// the chain's outer frames in libstdc++'s headers.
int write_chain(text_sink& sink, chain_texts& texts, int& number, const void* address, bool fault,
                bool outermost, const trace_layout& layout, source_files* sources)
{
    // `number` is shared by all chains of a trace and moves on only when a frame is written, so
    // hidden frames leave no gaps in the numbering.
    quarn_frame_record chain[chain_capacity];
    const int frames = texts.resolve(lookup_address(address, fault), chain);
    // An address that resolves to nothing still gets a numbered line, so the reader sees that a
    // frame was there.
    if (frames == 0) {
        // A predicate is given empty texts, as for any frame.
        char empty[1] = {'\0'};
        quarn_frame_record none{};
        none.size = sizeof none;
        none.module = none.function = none.file = empty;
        if (!kept(layout.filter, none))
            return 0;
        write_frame(sink, number++, none, address, fault, layout, sources);
        return 1;
    }
    // The resolver may report more frames than the array holds; only those in the array can be
    // read.
    int shown = frames < chain_capacity ? frames : chain_capacity;
    // The innermost frame stays whatever its file, so the outermost address does not vanish from
    // the trace.
    while (outermost && shown > 1 && in_library_header(text_or_empty(chain[shown - 1].file)))
        --shown;
    int written = 0;
    for (int i = 0; i < shown; ++i) {
        if (!kept(layout.filter, chain[i]))
            continue;
        write_frame(sink, number++, chain[i], address, fault, layout, sources);
        ++written;
    }
    return written;
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// The part of `file` shown: after the base folder when it lies under it,
// after its last separator for its name alone, or the whole.
const char* shown_path(const char* file, const frame_style& style)
{
    if (style.paths == QUARN_TRACESYM_PATHS_FILE_NAME) {
        const char* name = file;
        for (const char* at = file; *at != '\0'; ++at) {
            // A separator at the very end does not start a name: "src/a.cpp" gives "a.cpp", but
            // "src/" stays whole.
            if (is_separator(*at) && at[1] != '\0')
                name = at + 1;
        }
        return name;
    }
    if (style.paths != QUARN_TRACESYM_PATHS_RELATIVE || style.path_base == nullptr ||
        style.path_base[0] == '\0')
        return file;
    // Either kind of separator matches the other, and ASCII case is ignored: with the base
    // "C:\src", the file "c:/src/a.cpp" is shown as "a.cpp". A file shorter than the base fails at
    // its terminator.
    const char* base = style.path_base;
    const char* at = file;
    for (; *base != '\0'; ++base, ++at) {
        const bool same = is_separator(*base) ? is_separator(*at) : lower(*base) == lower(*at);
        if (!same)
            return file;
    }
    // A base without a final separator must end where a folder name ends in the file, or "C:/src"
    // would also match "C:/src2/a.cpp". The base is not empty here, so base[-1] is its last
    // character.
    if (!is_separator(base[-1])) {
        if (!is_separator(*at))
            return file;
        ++at;
    }
    while (is_separator(*at))
        ++at;
    // A file equal to the base would leave nothing to show, so it is shown whole.
    return *at != '\0' ? at : file;
}

bool is_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool ends_with_operator(const char* text, const char* end)
{
    constexpr std::size_t length = sizeof "operator" - 1;
    // The length is checked first, so that the comparison starts no earlier than `text`. The
    // character before the word must not belong to a name: "my_operator" is an ordinary name,
    // "ns::operator" is not.
    return static_cast<std::size_t>(end - text) >= length &&
           std::strncmp(end - length, "operator", length) == 0 &&
           (end - text == static_cast<std::ptrdiff_t>(length) ||
            !is_name_character(end[-static_cast<std::ptrdiff_t>(length) - 1]));
}

// Where the template arguments that open at `open` end: after their '>', or
// at the text's end when they are cut. Parentheses inside (a function type,
// an expression) hold their own angle brackets.
const char* after_arguments(const char* open)
{
    int angles = 0;
    int parentheses = 0;
    // For "<B<int>>::f" the count of angles goes 1, 2, 1, 0, and the result points at "::f". In
    // "<(a > b)>" the inner '>' is skipped, as it stands inside parentheses.
    for (const char* at = open; *at != '\0'; ++at) {
        if (*at == '(') {
            ++parentheses;
        } else if (*at == ')') {
            // A ')' without its '(' is ignored; a negative count would make every later angle
            // bracket be skipped.
            if (parentheses > 0)
                --parentheses;
        } else if (parentheses == 0 && *at == '<') {
            // The '>' of "->" is part of an arrow and closes nothing.
            ++angles;
        } else if (parentheses == 0 && *at == '>' && !(at > open && at[-1] == '-')) {
            if (--angles == 0)
                return at + 1;
        }
    }
    return open + std::strlen(open);
}

// A function's name with each list of template arguments shown as "<...>":
// a '<' after a name opens one, as does one after an operator's name and a
// space ("operator<< <char>"), where one of "operator" is the operator's and
// one elsewhere (MSVC's "<lambda_1>") is part of a name.
void write_pruned(text_sink& sink, const char* function)
{
    // `piece` is the start of the text not yet written, and `at` runs ahead of it.
    // "std::vector<int>::at" comes out as "std::vector", "<...>" and "::at".
    const char* piece = function;
    const char* at = function;
    while (*at != '\0') {
        bool opens = *at == '<' && at > function && is_name_character(at[-1]);
        // The 'r' of "operator" is a name character, so the '<' of "operator<" would pass for an
        // opening one. The whole operator is stepped over instead, including longer ones such as
        // "<<", "<=>" and ">>=".
        if ((*at == '<' || *at == '>') && ends_with_operator(function, at)) {
            while (*at == '<' || *at == '>' || *at == '=')
                ++at;
            // Only a space and another '<' after the operator open its arguments: "operator<<
            // <char>" becomes "operator<< <...>".
            if (at[0] != ' ' || at[1] != '<')
                continue;
            ++at;
            opens = true;
        }
        if (opens) {
            sink.write(piece, static_cast<std::size_t>(at - piece), text_style::function);
            const char* const end = after_arguments(at);
            // An empty list hides nothing, so it keeps its own form "<>".
            const bool empty = end - at == 2 && at[1] == '>';
            write_text(sink, empty ? "<>" : "<...>", text_style::function);
            piece = at = end;
            continue;
        }
        ++at;
    }
    sink.write(piece, static_cast<std::size_t>(at - piece), text_style::function);
}

} // namespace

chain_texts::chain_texts(char* buffer, std::size_t size) : fixed_(buffer)
{
    // Module names are short; a name or a file takes what is left, the name
    // most.
    const std::size_t share = size / chain_capacity;
    // With a share of 1600 bytes a module gets 100, a file 400 and a function 1100. The function
    // takes the remainder, so rounding leaves no byte of the share unused.
    capacities_[module_text] = share / 16;
    capacities_[file_text] = share / 4;
    capacities_[function_text] = share - capacities_[module_text] - capacities_[file_text];
}

// Lays the texts of all the records one after another from `at`, each record taking the same three
// capacities. The memory at `at` must hold chain_capacity times their sum. Records are reset too,
// since each attempt to resolve needs clean ones with their size set.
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

// With a fixed buffer there is one attempt, and what does not fit stays cut. Without one, the
// capacities grow to the sizes reported and the address is resolved again until every text fits.
// The records point into the buffer, so the next call overwrites their texts. Growing may throw
// std::bad_alloc.
int chain_texts::resolve(const void* address, quarn_frame_record (&frames)[chain_capacity])
{
    for (;;) {
        char* at = fixed_;
        if (at == nullptr) {
            const std::size_t size =
                chain_capacity *
                (capacities_[module_text] + capacities_[function_text] + capacities_[file_text]);
            // The old contents need not be copied, as the resolver fills the new buffer from the
            // beginning. Capacities never shrink, so later addresses profit from what earlier ones
            // needed.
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
            // The order must match the values of module_text, function_text and file_text, because
            // one index picks from both arrays.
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

namespace {

void write_source(text_sink& sink, const quarn_frame_record& frame, const frame_style& style)
{
    write_text(sink, shown_path(text_or_empty(frame.file), style), text_style::place);
    if (frame.line == 0)
        return;
    char line[32];
    fixed_text text(line, sizeof line);
    text.add(":").add_decimal(frame.line);
    if (style.columns && frame.column != 0)
        text.add(":").add_decimal(frame.column);
    write_text(sink, text.c_str(), text_style::place);
}

} // namespace

// Writes the name, the source and the place, leaving out what is unknown, with no line feed at the
// end. The fields may be null. The sink is the only thing it writes to, so it serves whole traces
// and single frames alike.
void write_frame_text(text_sink& sink, const void* address, const quarn_frame_record& frame,
                      const frame_style& style)
{
    const char* const function = text_or_empty(frame.function);
    const char* const module = text_or_empty(frame.module);
    const bool named = function[0] != '\0';
    const bool sourced = text_or_empty(frame.file)[0] != '\0';
    // Two lines only where there is a name for the first and a source for
    // the second.
    const bool two_lines = style.two_lines && named && sourced;
    if (named) {
        if (style.prune_templates)
            write_pruned(sink, function);
        else
            write_text(sink, function, text_style::function);
    }
    if (sourced && !two_lines) {
        if (named)
            write_text(sink, " at ", text_style::plain);
        write_source(sink, frame, style);
    }
    // With neither name nor source the place is shown even when addresses are turned off, since
    // the frame would otherwise have no text at all.
    const bool placed = style.addresses == QUARN_TRACESYM_ADDRESSES_ON ||
                        (style.addresses == QUARN_TRACESYM_ADDRESSES_AUTOMATIC && !sourced) ||
                        (!named && !sourced);
    if (placed) {
        const bool in_module = module[0] != '\0';
        char where[place_capacity];
        // A module's name is followed by the offset in it, which stays the same wherever the
        // module is loaded; without a module only the address itself is left.
        place_text(where, in_module,
                   in_module ? frame.offset : reinterpret_cast<std::uintptr_t>(address));
        const bool after_text = named || sourced;
        const text_style place_style = after_text ? text_style::note : text_style::plain;
        if (after_text)
            write_text(sink, " (", text_style::note);
        write_text(sink, module, place_style);
        write_text(sink, where, place_style);
        if (after_text)
            write_text(sink, ")", text_style::note);
    }
    // This comes before the second line, so that the mark stands with the function it describes.
    if (frame.inlined != 0)
        write_text(sink, " [inlined]", text_style::note);
    if (two_lines) {
        write_text(sink, "\n    at ", text_style::plain);
        write_source(sink, frame, style);
    }
}

fixed_text& fixed_text::add(const char* text)
{
    // One byte is kept for the terminator, and what does not fit is dropped silently. The buffer
    // needs a capacity of at least 1, as the terminator is written in any case.
    while (*text != '\0' && size_ + 1 < capacity_)
        buffer_[size_++] = *text++;
    buffer_[size_] = '\0';
    return *this;
}

fixed_text& fixed_text::add_hex(unsigned long long value)
{
    // Sixteen hexadecimal digits hold 64 bits, and one more byte holds the terminator. Digits are
    // made from the last to the first: 0x1f stores 'f', then '1' before it. The loop runs at least
    // once, so 0 gives "0".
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
    // The largest 64-bit value has 20 decimal digits, hence 21 bytes with the terminator.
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
    if (addresses == nullptr || count <= 0 || layout.shown == shown_frames::none)
        return;
    const shown_range range = frames_to_show(addresses, count, layout);
    // A caller that passes its own texts decides where they are kept; otherwise they go into this
    // local object, which may use the heap.
    chain_texts grown;
    chain_texts& texts = layout.texts != nullptr ? *layout.texts : grown;
    // One object serves the whole loop, so source files stay open from frame to frame and are
    // released when the trace ends. It is not made at all when no source lines are asked for.
    std::optional<source_files> sources;
    if (layout.source_lines > 0)
        sources.emplace();
    int number = 0;
    for (int i = range.first; i < range.end;) {
        // Only the first address can be the fault; the others are return addresses and are looked
        // up as such.
        const bool fault = layout.fault_first && i == 0;
        const int written = write_chain(sink, texts, number, addresses[i], fault,
                                        layout.shown != shown_frames::all && i + 1 == range.end,
                                        layout, sources ? &*sources : nullptr);
        // A recursion shows each of its return addresses once.
        int repeats = 0;
        // Only equal neighbours count: A, B, B, B, C shows B once with "2 more times", while A, B,
        // A, B is shown in full. A fault is not merged with an equal return address, as the two
        // are looked up differently.
        while (i + 1 + repeats < range.end && addresses[i + 1 + repeats] == addresses[i] && !fault)
            ++repeats;
        // If the filters hid the whole chain, there are no frames above for the note to speak of.
        if (repeats > 0 && written > 0) {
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
    // The call returns 0 both for a missing variable and for an empty one. A value too long for
    // the array returns the size it needs, which is not 0 either, so two characters are enough.
    return GetEnvironmentVariableW(L"NO_COLOR", value, 2) == 0;
}

WORD attributes_of(text_style style, WORD defaults)
{
    // Keeps the console's own background, so that only the colour of the letters changes; plain
    // text gets the original attributes whole.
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
    // text[end] is the first byte left out; while it continues a sequence, the cut moves back to
    // that sequence's first byte. With a limit of 1024 and a three-byte character starting at
    // 1023, the result is 1023. At most three steps are taken, so ill-formed text cannot bring the
    // result down to 0 for a large limit.
    while (end > limit - 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

} // namespace

// The same colours as attributes_of gives a console, as escape sequences; plain resets everything.
const char* ansi_colour(text_style style)
{
    switch (style) {
    case text_style::title:
        return "\x1b[91m";
    case text_style::note:
    case text_style::number:
        return "\x1b[90m";
    case text_style::function:
        return "\x1b[93m";
    case text_style::place:
        return "\x1b[36m";
    case text_style::plain:
        break;
    }
    return "\x1b[0m";
}

handle_sink::handle_sink(HANDLE handle, bool by_line, colouring colours)
    : handle_(handle), by_line_(by_line)
{
    DWORD mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO info;
    // GetConsoleMode succeeds only for a console, which tells it from a file or a pipe.
    console_ = handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
    const bool wanted =
        colours == colouring::always || (colours == colouring::automatic && colour_wanted());
    if (console_ && wanted && GetConsoleScreenBufferInfo(handle, &info)) {
        colour_ = true;
        default_attributes_ = info.wAttributes;
    }
    // Escape sequences in a file or a pipe have to be asked for outright; the automatic choice
    // colours consoles only.
    ansi_ = !console_ && colours == colouring::always;
    failed_ = handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

void handle_sink::write(const char* text, std::size_t size, text_style style)
{
    if (colour_ && style != style_) {
        // A console attribute applies to what is written after it is set, so text still held must
        // go out first in its old colour.
        flush();
        style_ = style;
        SetConsoleTextAttribute(handle_, attributes_of(style, default_attributes_));
    }
    if (ansi_ && style != style_) {
        // Set before the nested call, which then finds no change of style and simply stores the
        // sequence; set later, the call would repeat itself without end.
        style_ = style;
        const char* const sequence = ansi_colour(style);
        write(sequence, std::strlen(sequence), style);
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
    // Looks only at the last byte held, so a line feed in the middle of a piece does not flush.
    if (by_line_ && held_ > 0 && buffer_[held_ - 1] == '\n')
        flush();
}

void handle_sink::write_console(const char* text, std::size_t size)
{
    wchar_t wide[1024];
    while (size > 0) {
        // The limit counts bytes while the array holds UTF-16 units. That is enough, since no
        // UTF-8 byte yields more than one unit.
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
    // After a failure the text is dropped, so later writes cost little and the buffer still has
    // room.
    if (held_ == 0 || failed_) {
        held_ = 0;
        return;
    }
    if (console_) {
        write_console(buffer_, held_);
    } else {
        // WriteFile may take only part of the data, as with a pipe, so the rest is offered again.
        // Success with nothing written counts as a failure, or the loop might not end.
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
    // The escape sequence that resets the colour is itself text and must be stored before the
    // flush. The console's attributes are restored after it, when the coloured text is out.
    if (ansi_ && style_ != text_style::plain)
        write("", 0, text_style::plain);
    flush();
    if (colour_ && style_ != text_style::plain) {
        SetConsoleTextAttribute(handle_, default_attributes_);
        style_ = text_style::plain;
    }
    return !failed_;
}

shown_frames frames_from_environment()
{
    // Room for "full" and one more character, which tells a longer value.
    wchar_t value[6];
    // A value that fits gives its length without the terminator; a longer one gives the size
    // needed, at least 7, and so matches neither test. Anything but exactly "0" or "full", an
    // unset variable included, means a trimmed trace.
    const DWORD length = GetEnvironmentVariableW(L"QUARN_BACKTRACE", value, 6);
    if (length == 1 && value[0] == L'0')
        return shown_frames::none;
    if (length == 4 && std::wcscmp(value, L"full") == 0)
        return shown_frames::all;
    return shown_frames::trimmed;
}

// Returns false only for options whose size is too small, and callers then write no trace. Null
// options are valid and leave the environment's choice of frames. The layout keeps the pointers to
// the lists, the context and the base path, so these must live as long as it is used.
bool read_options(const quarn_trace_options* options, shown_frames environment,
                  trace_layout& layout, colouring& colours)
{
    layout.shown = environment;
    colours = colouring::automatic;
    if (options == nullptr)
        return true;
    if (options->size < first_options_size)
        return false;
    switch (options->frames) {
    case QUARN_TRACESYM_FRAMES_TRIMMED:
        layout.shown = shown_frames::trimmed;
        break;
    case QUARN_TRACESYM_FRAMES_ALL:
        layout.shown = shown_frames::all;
        break;
    case QUARN_TRACESYM_FRAMES_NONE:
        layout.shown = shown_frames::none;
        break;
    // Any other value leaves the choice taken from the environment.
    default:
        break;
    }
    layout.filter.hidden_modules = options->hidden_modules;
    layout.filter.hidden_functions = options->hidden_functions;
    layout.filter.keep = options->keep_frame;
    layout.filter.keep_context = options->keep_frame_context;
    layout.style.addresses = options->addresses;
    layout.style.paths = options->paths;
    layout.style.path_base = options->path_base;
    layout.style.prune_templates = options->prune_templates != 0;
    layout.style.two_lines = options->two_lines != 0;
    layout.style.columns = options->columns != 0;
    // This field is read only when the caller's size says that its struct reaches that far;
    // otherwise the layout keeps its own value.
    if (options->size >= offsetof(quarn_trace_options, source_lines) + sizeof options->source_lines)
        layout.source_lines = options->source_lines;
    colours = options->colour == QUARN_TRACESYM_COLOUR_ON    ? colouring::always
              : options->colour == QUARN_TRACESYM_COLOUR_OFF ? colouring::never
                                                             : colouring::automatic;
    return true;
}

void deliver_program_output()
{
    // Looked up by name, since this library does not link quarn_narrowio.
    using deliver_function = void (*)(void);
    // GetModuleHandleW finds a DLL only if the process has already loaded it, and never loads it.
    // Without it, flushing the C streams is all there is to do.
    if (const HMODULE narrowio = GetModuleHandleW(L"quarn_narrowio.dll")) {
        if (const auto deliver = reinterpret_cast<deliver_function>(
                GetProcAddress(narrowio, "quarn_detail_deliver_standard_output")))
            deliver();
    }
    std::fflush(stdout);
    std::fflush(stderr);
}

// Any console counts, not just the standard handles: a console opened by another handle may show
// the program's output too, and the order of the two matters there.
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

// Into an array; with colours, as escape sequences.
class array_sink final : public detail::text_sink {
public:
    array_sink(char* text, unsigned long long capacity, bool colour = false)
        : text_(text), capacity_(text == nullptr ? 0 : capacity), colour_(colour)
    {
        // Terminated at once, so the array holds a valid text even if nothing is ever written.
        if (capacity_ > 0)
            text_[0] = '\0';
    }
    void write(const char* text, std::size_t size, detail::text_style style) override
    {
        if (colour_ && style != style_) {
            style_ = style;
            const char* const sequence = detail::ansi_colour(style);
            add(sequence, std::strlen(sequence));
        }
        add(text, size);
    }
    // Returns the length of the whole text without its terminator, colour sequences included, even
    // when the array was too small. The text was cut if the result is not less than the capacity.
    unsigned long long finish()
    {
        if (colour_ && style_ != detail::text_style::plain)
            write("", 0, detail::text_style::plain);
        return length_;
    }

private:
    void add(const char* text, std::size_t size)
    {
        // With a capacity of 8, "hello" and then " world" store "hello w" and count 11. Once the
        // count has passed the capacity nothing more is stored, but counting goes on. A null array
        // has capacity 0 and is only measured.
        if (length_ + 1 < capacity_) {
            const auto room = static_cast<std::size_t>(capacity_ - length_ - 1);
            const std::size_t taken = size < room ? size : room;
            std::memcpy(text_ + length_, text, taken);
            text_[length_ + taken] = '\0';
        }
        length_ += size;
    }

    char* text_;
    unsigned long long capacity_;
    bool colour_;
    detail::text_style style_ = detail::text_style::plain;
    unsigned long long length_ = 0;
};

void empty_text(char* text, unsigned long long capacity)
{
    if (text != nullptr && capacity > 0)
        text[0] = '\0';
}

quarn_trace_options options_of(int flags)
{
    quarn_trace_options options{};
    // Without its size set, read_options would refuse the struct.
    options.size = sizeof options;
    if ((flags & QUARN_TRACESYM_ALL_FRAMES) != 0)
        options.frames = QUARN_TRACESYM_FRAMES_ALL;
    return options;
}

int print_trace(void* file_handle, const char* heading, const char* note,
                const void* const* return_addresses, int count, const quarn_trace_options* options)
{
    detail::trace_layout layout;
    detail::colouring colours = detail::colouring::automatic;
    // Checked before anything is written, so refused options leave the output untouched.
    if (!detail::read_options(options, detail::frames_from_environment(), layout, colours))
        return 0;
    // What the program has printed but still holds goes out first, so that it appears before the
    // trace.
    if (detail::is_program_output(static_cast<HANDLE>(file_handle)))
        detail::deliver_program_output();
    detail::handle_sink sink(static_cast<HANDLE>(file_handle), false, colours);
    bool whole = true;
    // The callers are C functions, which no exception may leave.
    try {
        detail::write_trace(sink, heading, note, return_addresses, count, layout);
    } catch (...) {
        // Short of memory for a frame's texts: what was written stays.
        whole = false;
    }
    // finish() stands first so that it runs even after an exception: the text held is written and
    // the console gets its colour back.
    return sink.finish() && whole ? 1 : 0;
}

unsigned long long format_trace(char* text, unsigned long long capacity, const char* heading,
                                const char* note, const void* const* return_addresses, int count,
                                const quarn_trace_options* options)
{
    detail::trace_layout layout;
    detail::colouring colours = detail::colouring::automatic;
    if (!detail::read_options(options, detail::frames_from_environment(), layout, colours)) {
        empty_text(text, capacity);
        return 0;
    }
    // An array is no console, so it gets colours only when they are asked for outright.
    array_sink sink(text, capacity, colours == detail::colouring::always);
    try {
        detail::write_trace(sink, heading, note, return_addresses, count, layout);
    } catch (...) {
        // Short of memory for a frame's texts: what was written stays.
    }
    return sink.finish();
}

unsigned long long format_frame(const void* return_address, const quarn_frame_record* frame,
                                const detail::frame_style& style, bool colour, char* text,
                                unsigned long long capacity)
{
    array_sink sink(text, capacity, colour);
    // Without a frame the result is an empty text of length 0.
    if (frame != nullptr)
        detail::write_frame_text(sink, return_address, *frame, style);
    return sink.finish();
}

} // namespace

extern "C" int quarn_tracesym_print_trace(void* file_handle, const char* heading, const char* note,
                                          const void* const* return_addresses, int count,
                                          int options)
{
    const quarn_trace_options taken = options_of(options);
    return print_trace(file_handle, heading, note, return_addresses, count, &taken);
}

extern "C" int quarn_tracesym_print_trace_with(void* file_handle, const char* heading,
                                               const char* note,
                                               const void* const* return_addresses, int count,
                                               const quarn_trace_options* options)
{
    return print_trace(file_handle, heading, note, return_addresses, count, options);
}

// A null `text` only measures: the result plus one is the capacity that the same text needs.
extern "C" unsigned long long quarn_tracesym_format_trace(char* text, unsigned long long capacity,
                                                          const char* heading, const char* note,
                                                          const void* const* return_addresses,
                                                          int count, int options)
{
    const quarn_trace_options taken = options_of(options);
    return format_trace(text, capacity, heading, note, return_addresses, count, &taken);
}

extern "C" unsigned long long
quarn_tracesym_format_trace_with(char* text, unsigned long long capacity, const char* heading,
                                 const char* note, const void* const* return_addresses, int count,
                                 const quarn_trace_options* options)
{
    return format_trace(text, capacity, heading, note, return_addresses, count, options);
}

extern "C" unsigned long long quarn_tracesym_format_frame(const void* return_address,
                                                          const quarn_frame_record* frame,
                                                          int options, char* text,
                                                          unsigned long long capacity)
{
    detail::frame_style style;
    if ((options & QUARN_TRACESYM_FRAME_PLACE) != 0)
        style.addresses = QUARN_TRACESYM_ADDRESSES_ON;
    return format_frame(return_address, frame, style, false, text, capacity);
}

extern "C" unsigned long long quarn_tracesym_format_frame_with(const void* return_address,
                                                               const quarn_frame_record* frame,
                                                               const quarn_trace_options* options,
                                                               char* text,
                                                               unsigned long long capacity)
{
    detail::trace_layout layout;
    detail::colouring colours = detail::colouring::automatic;
    // The choice of frames has no effect on a single frame, so the environment is not asked; only
    // the style and the colours are used.
    if (!detail::read_options(options, detail::shown_frames::trimmed, layout, colours)) {
        empty_text(text, capacity);
        return 0;
    }
    return format_frame(return_address, frame, layout.style, colours == detail::colouring::always,
                        text, capacity);
}
