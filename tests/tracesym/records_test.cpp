// Frame records, whose texts of any length go into the caller's buffers, and
// the C++ interface over them, on a function whose demangled name is longer
// than the fixed arrays of quarn_resolved_frame.
#include <quarn/tracesym.h>
#include <quarn/tracesym.hpp>

#include "text.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tracesym = quarn::tracesym;

// The fixed-array records keep the layout that programs built before the
// records of any length were compiled with.
static_assert(offsetof(quarn_resolved_frame, module) == 12);
// The file array begins at 1296 and 1024 bytes follow it, which makes up the 2320 of the whole
// record.
static_assert(offsetof(quarn_resolved_frame, file) == 1296);
static_assert(sizeof(quarn_resolved_frame) == 2320);
static_assert(offsetof(quarn_resolved_chain_frame, inlined) == 2320);
static_assert(sizeof(quarn_resolved_chain_frame) == 2328);
// The size comes first so that it can be read before anything else about the caller's record is
// known.
static_assert(offsetof(quarn_frame_record, size) == 0);

namespace records {

// Only the name of this type matters: each N gives a distinct template argument that lengthens the
// name of long_named.
template <int N> struct a_type_whose_name_takes_room {
};

// Inlined, this would give the return address of long_named instead, an address in its caller, so
// it must stay a real call.
[[gnu::noinline]] const void* return_address()
{
    return __builtin_return_address(0);
}

// The address returned to, inside this function, and the trace there.
struct place {
    const void* address;
    tracesym::stacktrace trace;
};

// Kept out of line so that the address recorded lies in a function of its own, whose name is the
// long one, and not in code merged into call_long_named.
template <class... Types> [[gnu::noinline]] place long_named(int)
{
    // Braces evaluate their parts from left to right. Both calls are made from this function, so
    // the address and the first entry of the trace both belong to it.
    place here{return_address(), tracesym::stacktrace::current()};
    // The empty statement emits no instruction, but the compiler may not drop it, so the calls
    // above are not the last thing the function does.
    asm volatile("");
    return here;
}

// Turns the numbers 0 to 39 into 40 type arguments, deduced from the sequence passed in.
template <int... N> place call_long_named(std::integer_sequence<int, N...>)
{
    return long_named<a_type_whose_name_takes_room<N>...>(0);
}

place long_named_place()
{
    // The 40 here must equal the count in long_name(), or the expected name no longer matches.
    return call_long_named(std::make_integer_sequence<int, 40>());
}

// The name as g++'s demangler writes it.
std::string long_name()
{
    // The return type is part of a template function's demangled name. The 40 arguments and their
    // separators take 1708 characters, the start 35 and the end 7, so the name has 1750.
    std::string name = "records::place records::long_named<";
    for (int n = 0; n < 40; ++n)
        name += (n == 0 ? "" : ", ") + std::string("records::a_type_whose_name_takes_room<") +
                std::to_string(n) + ">";
    return name + " >(int)";
}

// The function buffer holds the 1750 characters of the long name and its terminator with room to
// spare, so only a smaller stated capacity cuts it.
struct buffers {
    char module[300];
    char function[2048];
    char file[1024];
};

// The record points into `into`, which must therefore outlive it. The function's capacity is
// passed apart so that a test can state less room than the buffer has.
quarn_frame_record record_into(buffers& into, unsigned long long function_capacity)
{
    quarn_frame_record record{};
    // The library goes by this size to tell whether it knows the record; with a smaller one it
    // refuses to fill it.
    record.size = sizeof record;
    record.module = into.module;
    record.module_capacity = sizeof into.module;
    record.function = into.function;
    record.function_capacity = function_capacity;
    record.file = into.file;
    record.file_capacity = sizeof into.file;
    return record;
}

// A trace's text as quarn_tracesym_format_trace and quarn_tracesym_print_trace
// (through a pipe) make it, every frame shown.
struct trace_texts {
    std::string formatted;
    std::string printed;
};

trace_texts texts_of(const std::vector<const void*>& addresses)
{
    trace_texts texts;
    const int count = static_cast<int>(addresses.size());
    // The first call has no buffer and only measures. Its length leaves out the terminator, so one
    // byte is added for the second call and dropped again afterwards.
    const auto length =
        quarn_tracesym_format_trace(nullptr, 0, "heading", nullptr, addresses.data(), count, 0);
    texts.formatted.assign(static_cast<std::size_t>(length) + 1, '\0');
    quarn_tracesym_format_trace(texts.formatted.data(), texts.formatted.size(), "heading", nullptr,
                                addresses.data(), count, 0);
    texts.formatted.resize(static_cast<std::size_t>(length));
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    // The same thread writes the whole trace before it reads any of it, so the pipe asks for 1 MiB
    // of room; a write that found it full would wait for ever. If no pipe is made, the printed
    // text stays empty and the comparison fails.
    if (!CreatePipe(&read, &write, nullptr, 1 << 20))
        return texts;
    const int whole =
        quarn_tracesym_print_trace(write, "heading", nullptr, addresses.data(), count, 0);
    // The write end must be closed before the loop: only then does ReadFile fail once the pipe is
    // drained, instead of waiting for more.
    CloseHandle(write);
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(read, chunk, sizeof chunk, &got, nullptr) && got > 0)
        texts.printed.append(chunk, got);
    CloseHandle(read);
    // The added words make the printed text differ from the formatted one, so a partial write
    // fails the test that compares them.
    if (whole != 1)
        texts.printed += "(not all written)";
    return texts;
}

} // namespace records

namespace {

TEST(cut_text, stores_what_fits_and_measures_the_whole_text)
{
    // The size counts the whole text and its terminator, whatever fits. In the third case 4 bytes
    // leave room for 3: "ab" fits, the two-byte character does not, and the "z" after it is not
    // taken either, though it would fit. The size is still 2 + 2 + 1 + 1 = 6.
    struct {
        const char* text;
        std::size_t capacity;
        const char* kept;
        std::size_t size;
    } const cases[] = {
        {"abc", 4, "abc", 4},
        {"abcd", 4, "abc", 5},
        {"ab\xCE\xB1z", 4, "ab", 6},
        {"a\xE6\xBC\xA2", 5, "a\xE6\xBC\xA2", 5},
        {"a\xE6\xBC\xA2", 4, "a", 5},
        // Each ill-formed part takes the three bytes of U+FFFD.
        {"a\xFF"
         "b",
         6,
         "a\xEF\xBF\xBD"
         "b",
         6},
        {"a\xFF"
         "b",
         3, "a", 6},
        {"", 1, "", 1},
        {"abc", 1, "", 4},
    };
    for (const auto& c : cases) {
        char target[8];
        // The filling shows that the terminator found below was written by cut_text and was not
        // there before.
        std::memset(target, 'x', sizeof target);
        quarn::tracesym::detail::cut_text text(target, c.capacity);
        text.add(c.text);
        EXPECT_STREQ(target, c.kept) << c.text << " in " << c.capacity;
        EXPECT_EQ(text.size(), c.size) << c.text << " in " << c.capacity;
    }
    // Pieces are one text; with no room, or no buffer, only its size.
    char target[8];
    quarn::tracesym::detail::cut_text pieces(target, sizeof target);
    // The pieces take 4 + 5 characters and one terminator, 10 in all; a buffer of 8 keeps the
    // first 7.
    EXPECT_EQ(pieces.add("abcd").add("+0x1f").size(), 10u);
    EXPECT_STREQ(target, "abcd+0x");
    target[0] = 'x';
    EXPECT_EQ(quarn::tracesym::detail::cut_text(target, 0).add("abc").size(), 4u);
    // With a capacity of 0 not even a terminator may be written.
    EXPECT_EQ(target[0], 'x');
    EXPECT_EQ(quarn::tracesym::detail::cut_text(nullptr, 8).add("abc").size(), 4u);
}

TEST(quarn_tracesym_resolve_record, gives_a_long_name_whole_and_reports_each_text_s_size)
{
    const records::place at = records::long_named_place();
    const std::string name = records::long_name();
    // The name must overflow the 1023 characters of the fixed array, or the cut checked further
    // down would not happen.
    ASSERT_GT(name.size(), 1023u);
    records::buffers into;
    quarn_frame_record record = records::record_into(into, sizeof into.function);
    ASSERT_EQ(quarn_tracesym_resolve_record(at.address, &record), 1);
    EXPECT_EQ(into.function, name);
    // Sizes in a record count the terminator, here 1751 for 1750 characters.
    EXPECT_EQ(record.function_size, name.size() + 1);
    EXPECT_EQ(record.file_size, std::strlen(into.file) + 1);
    EXPECT_EQ(record.module_size, std::strlen(into.module) + 1);
    EXPECT_STREQ(into.module, "tracesym_records_tests.exe");
    EXPECT_NE(std::strstr(into.file, "records_test.cpp"), nullptr) << into.file;
    EXPECT_NE(record.line, 0u);
    // The call of return_address(), on its line `    place here{return_address(), ...`.
    EXPECT_GE(record.column, std::strlen("    place here{r"));
    // Columns count from 1, so the accepted range is 16, the "r" of the call, to 31, its closing
    // parenthesis.
    EXPECT_LE(record.column, std::strlen("    place here{return_address()"));
    EXPECT_EQ(record.inlined, 0);

    // quarn_tracesym_resolve answers the same, cut to its arrays.
    quarn_resolved_frame fixed;
    ASSERT_EQ(quarn_tracesym_resolve(at.address, &fixed), 1);
    // The fixed array is filled to its last character before the terminator, and what it holds is
    // the start of the whole name.
    EXPECT_EQ(std::strlen(fixed.function), sizeof fixed.function - 1);
    EXPECT_EQ(name.compare(0, sizeof fixed.function - 1, fixed.function), 0);
    EXPECT_STREQ(fixed.file, into.file);
    EXPECT_EQ(fixed.line, record.line);
    EXPECT_EQ(fixed.offset, record.offset);

    // Too small a buffer holds the start; none at all, only the size.
    record = records::record_into(into, 10);
    ASSERT_EQ(quarn_tracesym_resolve_record(at.address, &record), 1);
    EXPECT_EQ(std::string(into.function), name.substr(0, 9));
    EXPECT_EQ(record.function_size, name.size() + 1);
    // Kept aside because the record is cleared next; the sizes must come out the same when no
    // buffers are given.
    const quarn_frame_record sizes = record;
    record = quarn_frame_record{};
    record.size = sizeof record;
    ASSERT_EQ(quarn_tracesym_resolve_record(at.address, &record), 1);
    EXPECT_EQ(record.function_size, name.size() + 1);
    EXPECT_EQ(record.module_size, sizes.module_size);
    EXPECT_EQ(record.file_size, sizes.file_size);
    EXPECT_EQ(record.line, sizes.line);
}

TEST(quarn_tracesym_resolve_record, answers_0_outside_any_module_and_for_a_record_it_does_not_know)
{
    records::buffers into;
    quarn_frame_record record = records::record_into(into, sizeof into.function);
    record.line = 7;
    // No module lies at an address this low. The answer 0 still clears the record: the texts
    // become empty, with size 1 for the terminator, and the line set to 7 goes back to 0.
    ASSERT_EQ(quarn_tracesym_resolve_record(reinterpret_cast<const void*>(0x10), &record), 0);
    EXPECT_STREQ(into.module, "");
    EXPECT_STREQ(into.function, "");
    EXPECT_EQ(record.function_size, 1u);
    EXPECT_EQ(record.line, 0u);
    EXPECT_EQ(quarn_tracesym_resolve_record(records::long_named_place().address, nullptr), 0);

    // A size that does not cover this header's record: nothing is written.
    record = records::record_into(into, sizeof into.function);
    record.size = sizeof record - 8;
    record.line = 7;
    std::strcpy(into.function, "kept");
    // Unlike an unknown address, an unknown size leaves the record and its buffers as they were,
    // so the 7 and "kept" survive.
    EXPECT_EQ(quarn_tracesym_resolve_record(records::long_named_place().address, &record), 0);
    EXPECT_EQ(record.line, 7u);
    EXPECT_STREQ(into.function, "kept");
    EXPECT_EQ(quarn_tracesym_resolve_chain_records(records::long_named_place().address, &record, 1),
              0);
}

TEST(quarn_tracesym_resolve_chain_records, fills_each_frame_s_own_buffers)
{
    const records::place at = records::long_named_place();
    // The records keep pointers into these elements, so the vector gets its full size first and
    // must not grow afterwards.
    std::vector<records::buffers> into(4);
    std::vector<quarn_frame_record> frames;
    for (records::buffers& buffers : into)
        frames.push_back(records::record_into(buffers, sizeof buffers.function));
    const int count = quarn_tracesym_resolve_chain_records(at.address, frames.data(), 4);
    ASSERT_GE(count, 1);
    ASSERT_LE(count, 4);
    // Frames run from the innermost inlined call outwards, so the last one filled is the function
    // that really holds the address, and those before it are marked inlined.
    const quarn_frame_record& outermost = frames[static_cast<std::size_t>(count - 1)];
    EXPECT_EQ(into[static_cast<std::size_t>(count - 1)].function, records::long_name());
    EXPECT_EQ(outermost.inlined, 0);
    for (int i = 0; i + 1 < count; ++i)
        EXPECT_EQ(frames[static_cast<std::size_t>(i)].inlined, 1);
    // With no room, only how many frames there are.
    EXPECT_EQ(quarn_tracesym_resolve_chain_records(at.address, nullptr, 0), count);
}

TEST(stacktrace, entries_give_long_names_whole)
{
    const records::place at = records::long_named_place();
    const std::string name = records::long_name();
    ASSERT_FALSE(at.trace.empty());
    // The first entry is the place in long_named that called current(); the reference stays valid
    // as long as `at` does.
    const tracesym::stacktrace_entry& entry = at.trace[0];
    EXPECT_EQ(entry.description(), name);
    EXPECT_NE(entry.source_file().find("records_test.cpp"), std::string::npos);
    // Compares only the start: the name and the 4 characters of " at ", as the rest depends on
    // where the source lies.
    EXPECT_EQ(to_string(entry).compare(0, name.size() + 4, name + " at "), 0) << to_string(entry);
    EXPECT_EQ(quarn::stacktrace::resolve_frame(at.address).function, name);
}

} // namespace

namespace {

TEST(printed_traces, give_long_names_whole)
{
    const records::place at = records::long_named_place();
    const std::string name = records::long_name();
    ASSERT_GT(name.size(), 1100u);
    const std::string first_line = "#0 " + name + " at ";
    const records::trace_texts texts = records::texts_of(at.trace.return_addresses());
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the text begins this way.
    EXPECT_EQ(texts.formatted.rfind("heading\n" + first_line, 0), 0u) << texts.formatted;
    EXPECT_EQ(texts.printed, texts.formatted);

    EXPECT_EQ(tracesym::to_string(at.trace).rfind(first_line, 0), 0u);
    std::ostringstream printed;
    tracesym::print(at.trace, printed);
    EXPECT_EQ(printed.str().rfind(first_line, 0), 0u) << printed.str();
    EXPECT_EQ(to_string(quarn::stacktrace::resolve_frame(at.address)).rfind(name + " at ", 0), 0u);
}

TEST(quarn_tracesym_format_frame, makes_the_text_of_the_printing_functions)
{
    // The expected texts show the order of choice. A file gives "at file:line", without the number
    // when the line is 0; without a file the module and offset stand in; with no names at all, the
    // address. QUARN_TRACESYM_FRAME_PLACE adds the module and offset after a file, but does not
    // repeat them where they already stand.
    struct {
        const char* function;
        const char* file;
        unsigned line;
        const char* module;
        int inlined;
        int options;
        const char* text;
    } const cases[] = {
        {"f", "a.cpp", 7, "m.dll", 0, 0, "f at a.cpp:7"},
        {"f", "a.cpp", 0, "m.dll", 0, 0, "f at a.cpp"},
        {"f", "a.cpp", 7, "m.dll", 1, 0, "f at a.cpp:7 [inlined]"},
        {"f", "", 7, "m.dll", 0, 0, "f (m.dll+0x1f)"},
        {"", "", 0, "m.dll", 0, 0, "m.dll+0x1f"},
        {"", "a.cpp", 3, "m.dll", 0, 0, "a.cpp:3"},
        {"", "", 0, "", 0, 0, "0x1234"},
        {nullptr, nullptr, 0, nullptr, 0, 0, "0x1234"},
        {"f", "a.cpp", 7, "m.dll", 0, QUARN_TRACESYM_FRAME_PLACE, "f at a.cpp:7 (m.dll+0x1f)"},
        {"", "a.cpp", 7, "m.dll", 0, QUARN_TRACESYM_FRAME_PLACE, "a.cpp:7 (m.dll+0x1f)"},
        {"f", "", 0, "m.dll", 0, QUARN_TRACESYM_FRAME_PLACE, "f (m.dll+0x1f)"},
        {"", "", 0, "", 0, QUARN_TRACESYM_FRAME_PLACE, "0x1234"},
    };
    const void* const address = reinterpret_cast<const void*>(0x1234);
    for (const auto& c : cases) {
        quarn_frame_record frame{};
        frame.size = sizeof frame;
        frame.offset = 0x1f;
        frame.line = c.line;
        frame.inlined = c.inlined;
        // The fields are not const because resolving writes through them. These point at literals,
        // which must not be written to, so the cast relies on formatting only reading them.
        frame.function = const_cast<char*>(c.function);
        frame.file = const_cast<char*>(c.file);
        frame.module = const_cast<char*>(c.module);
        char text[64];
        const auto length =
            quarn_tracesym_format_frame(address, &frame, c.options, text, sizeof text);
        EXPECT_STREQ(text, c.text);
        // This length leaves out the terminator, unlike the sizes in a record.
        EXPECT_EQ(length, std::strlen(c.text));
        // Too small, it keeps the start and measures the whole.
        char cut[5];
        // Room for 5 keeps 4 characters: "f at a.cpp:7" becomes "f at", while the length returned
        // is still 12.
        EXPECT_EQ(quarn_tracesym_format_frame(address, &frame, c.options, cut, sizeof cut), length);
        EXPECT_EQ(std::string(cut), std::string(c.text).substr(0, 4));
    }
    // Without a frame there is no text to measure, not even the address.
    EXPECT_EQ(quarn_tracesym_format_frame(address, nullptr, 0, nullptr, 0), 0u);
}

} // namespace
