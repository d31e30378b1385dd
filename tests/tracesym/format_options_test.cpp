// Traces printed as quarn_trace_options and quarn::tracesym::trace_options
// say, on this program's own frames, and the frames QUARN_BACKTRACE chooses.
#include <quarn/tracesym.h>
#include <quarn/tracesym.hpp>

#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tracesym = quarn::tracesym;

namespace shown {

// A class template, so that the name of a captured frame carries template arguments. The option
// tests compare that name both whole and pruned.
template <class T> struct holder {
    // Kept out of line so that it has a frame of its own. The tests take trace.at(0) to be this
    // function and the next frame to be outer().
    [[gnu::noinline]] static std::vector<const void*> capture()
    {
        void* addresses[64];
        // Zero frames are skipped, so the first address lies in capture() itself. Only the first
        // count entries are filled, and the rest of the array stays uninitialised, which is why
        // the vector is built from count and not from 64.
        const int count = quarn_tracesym_capture(0, addresses, 64);
        asm volatile("");
        return std::vector<const void*>(addresses, addresses + count);
    }
};

[[gnu::noinline]] std::vector<const void*> outer()
{
    // The argument is itself a template, so the resolved name has nested brackets:
    // shown::holder<std::vector<int, std::allocator<int> > >::capture().
    std::vector<const void*> trace = holder<std::vector<int>>::capture();
    // Leaves something to do after the call. Without it the compiler could turn the call into a
    // jump, and outer() would be absent from the trace that the tests search for it.
    asm volatile("");
    return trace;
}

// Kept out of line so that the frame on top of the exception's trace is shown::thrower(). The
// message is compared too, as the end of the heading "std::runtime_error: pressure too high".
[[gnu::noinline]] void thrower()
{
    throw std::runtime_error("pressure too high");
}

} // namespace shown

namespace {

// QUARN_BACKTRACE set (or, for null, removed) while the object lives, and
// put back as it was after.
class backtrace_variable {
public:
    // Saves the value found before setting the new one, so the order of the two calls matters.
    // Objects may follow one another in a test, each undoing its own change at the end of its
    // scope.
    explicit backtrace_variable(const wchar_t* value)
    {
        wchar_t before[64];
        const DWORD length = GetEnvironmentVariableW(L"QUARN_BACKTRACE", before, 64);
        // On success the call returns the length without the terminator, and when the buffer is
        // too small it returns the size needed. So before holds a value to keep only for lengths 1
        // to 63.
        had_ = length > 0 && length < 64;
        if (had_)
            before_ = before;
        // A null value removes the variable, which differs from setting it to an empty text.
        SetEnvironmentVariableW(L"QUARN_BACKTRACE", value);
    }
    ~backtrace_variable()
    {
        // Null stands for "remove" here as well, so had_ and not an empty before_ decides between
        // the two.
        SetEnvironmentVariableW(L"QUARN_BACKTRACE", had_ ? before_.c_str() : nullptr);
    }
    // A copy would put the old value back a second time when it is destroyed, perhaps while the
    // original is still meant to be in force.
    backtrace_variable(const backtrace_variable&) = delete;
    backtrace_variable& operator=(const backtrace_variable&) = delete;

private:
    bool had_ = false;
    std::wstring before_;
};

// Options with each member zero except size. The tests start from these and change only the
// members under test, so a member left alone means the library's default.
quarn_trace_options defaults()
{
    quarn_trace_options options{};
    // The library reads size to learn which members the caller's struct has. A size that ends
    // before the known members makes the calls write nothing, as the test of an unknown size
    // shows.
    options.size = sizeof options;
    return options;
}

// Formats in two passes: a call with no buffer measures the text, then a second call writes it. A
// predicate in the options is therefore run by both passes, which the test that counts its calls
// relies on.
std::string format_with(const std::vector<const void*>& trace, const quarn_trace_options* options,
                        const char* heading = "heading")
{
    const auto count = static_cast<int>(trace.size());
    const auto length = quarn_tracesym_format_trace_with(nullptr, 0, heading, nullptr, trace.data(),
                                                         count, options);
    // The length returned leaves out the terminator, so one more character is needed for it. A
    // text of 8 characters, such as "heading" and its newline, gets a buffer of 9.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    // The writing pass must report the same length as the measuring one, or the text would be cut
    // or padded below.
    EXPECT_EQ(quarn_tracesym_format_trace_with(text.data(), text.size(), heading, nullptr,
                                               trace.data(), count, options),
              length);
    // Takes off the terminator, which would otherwise count as a character when strings are
    // compared.
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The same two passes as format_with, through the call that takes flags. With flags 0 the choice
// of frames is left to QUARN_BACKTRACE, so a caller that needs the trimmed trace must have the
// variable unset.
std::string format_flags(const std::vector<const void*>& trace, int flags)
{
    const auto count = static_cast<int>(trace.size());
    const auto length =
        quarn_tracesym_format_trace(nullptr, 0, "heading", nullptr, trace.data(), count, flags);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    quarn_tracesym_format_trace(text.data(), text.size(), "heading", nullptr, trace.data(), count,
                                flags);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    // getline gives no empty last line for a text that ends in a newline, so "heading\n" is one
    // line. The tests' counts of frames as lines less one depend on that.
    for (std::string line; std::getline(in, line);)
        found.push_back(line);
    return found;
}

// A frame as the resolver gives it, texts whole.
struct resolved {
    // Stays null in the tests that fill in a frame by hand, where the text comes from the record
    // alone.
    const void* address = nullptr;
    std::string module;
    unsigned long long offset = 0;
    std::string function;
    std::string file;
    unsigned line = 0;
    unsigned column = 0;

    // The record points into this object's strings, so it is usable only while the object lives
    // and its strings are unchanged. Not const, because the record's text pointers are writable
    // ones.
    quarn_frame_record record()
    {
        quarn_frame_record frame{};
        frame.size = sizeof frame;
        frame.offset = offset;
        frame.line = line;
        frame.column = column;
        frame.module = module.data();
        frame.function = function.data();
        frame.file = file.data();
        return frame;
    }
};

// Resolves twice: the first call, with no room for texts, reports the sizes, and the second fills
// strings of just those sizes. No name is cut, however long its template arguments are.
resolved resolve(const void* address)
{
    resolved frame;
    frame.address = address;
    quarn_frame_record record{};
    record.size = sizeof record;
    quarn_tracesym_resolve_record(address, &record);
    // These sizes count the terminator, so each string is made one longer than its text and is
    // shortened after the second call.
    frame.module.resize(record.module_size);
    frame.function.resize(record.function_size);
    frame.file.resize(record.file_size);
    // Set only after the resizes, since resizing a string may move its characters and leave an
    // earlier pointer dangling.
    record.module = frame.module.data();
    record.module_capacity = frame.module.size();
    record.function = frame.function.data();
    record.function_capacity = frame.function.size();
    record.file = frame.file.data();
    record.file_capacity = frame.file.size();
    quarn_tracesym_resolve_record(address, &record);
    for (std::string* text : {&frame.module, &frame.function, &frame.file})
        text->resize(text->empty() ? 0 : text->size() - 1);
    frame.offset = record.offset;
    frame.line = record.line;
    frame.column = record.column;
    return frame;
}

// One frame's text without the "#0 " a trace puts before it. The record is built afresh from the
// strings, so the frame may come from resolve() or be filled in by hand.
std::string frame_text(resolved& frame, const quarn_trace_options* options)
{
    const quarn_frame_record record = frame.record();
    char text[2048];
    const auto length =
        quarn_tracesym_format_frame_with(frame.address, &record, options, text, sizeof text);
    // A length equal to the buffer's size would already mean a cut text, because the terminator
    // needs the last place.
    EXPECT_LT(length, sizeof text);
    return std::string(text, static_cast<std::size_t>(length));
}

// Lower-case digits without a prefix: 0x1f6e gives "1f6e". Sixteen digits at most, well within the
// buffer.
std::string hex(unsigned long long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llx", value);
    return text;
}

// Cuts the last part of the path off once for each level, at either kind of separator. With 2
// levels "C:/src/tracesym/a.cpp" becomes "C:/src". The separator goes with the part, so the result
// does not end in one.
std::string folder_of(const std::string& path, int levels)
{
    std::string folder = path;
    for (int i = 0; i < levels; ++i)
        folder = folder.substr(0, folder.find_last_of("\\/"));
    return folder;
}

// Spells the same path differently for Windows, where neither case nor the kind of slash matters:
// "C:/src/" becomes "C:\SRC\". Only the letters a to z are changed.
std::string with_backslashes_upper_case(std::string path)
{
    for (char& c : path) {
        if (c == '/')
            c = '\\';
        else if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return path;
}

// The name of the captured frame with its outermost argument list replaced, whatever was nested
// inside.
const char* const pruned_name = "shown::holder<...>::capture()";

} // namespace

// Builds the expected texts from what the resolver says of a real frame, so the test needs no
// fixed line, offset or folder.
TEST(trace_options, each_option_changes_a_real_frame_s_text_as_documented)
{
    const std::vector<const void*> trace = shown::outer();
    resolved frame = resolve(trace.at(0));
    // These conditions stop the test when they fail, since a frame without a line or column would
    // make the expected texts below meaningless.
    ASSERT_EQ(frame.function, "shown::holder<std::vector<int, std::allocator<int> > >::capture()");
    ASSERT_NE(frame.line, 0u);
    ASSERT_NE(frame.column, 0u);
    const std::string& f = frame.function;
    const std::string at_line = ":" + std::to_string(frame.line);
    const std::string source = frame.file + at_line;
    // Module and offset as printed in brackets, for example " (app.exe+0x1f6e)".
    const std::string place = " (" + frame.module + "+0x" + hex(frame.offset) + ")";
    const std::string file_name = "format_options_test.cpp";
    // What is left of the file's path once the folder two levels up is removed.
    const std::string under_tests = "tracesym/" + file_name;

    // A change to make to the default options, and the text of the one frame that must follow from
    // it.
    struct option_case {
        const char* name;
        std::function<void(quarn_trace_options&)> set;
        std::string expected;
    };
    const option_case cases[] = {
        {"defaults", [](quarn_trace_options&) {}, f + " at " + source},
        {"addresses on", [](quarn_trace_options& o) { o.addresses = QUARN_TRACESYM_ADDRESSES_ON; },
         f + " at " + source + place},
        {"addresses off",
         [](quarn_trace_options& o) { o.addresses = QUARN_TRACESYM_ADDRESSES_OFF; },
         f + " at " + source},
        {"two lines", [](quarn_trace_options& o) { o.two_lines = 1; }, f + "\n    at " + source},
        {"two lines with the address",
         [](quarn_trace_options& o) {
             // With both options set the place goes on the first line, beside the function, and
             // not after the source.
             o.two_lines = 1;
             o.addresses = QUARN_TRACESYM_ADDRESSES_ON;
         },
         f + place + "\n    at " + source},
        {"columns", [](quarn_trace_options& o) { o.columns = 1; },
         f + " at " + source + ":" + std::to_string(frame.column)},
        {"templates pruned", [](quarn_trace_options& o) { o.prune_templates = 1; },
         pruned_name + (" at " + source)},
        {"file name", [](quarn_trace_options& o) { o.paths = QUARN_TRACESYM_PATHS_FILE_NAME; },
         f + " at " + file_name + at_line},
        {"relative to a base",
         [&](quarn_trace_options& o) {
             o.paths = QUARN_TRACESYM_PATHS_RELATIVE;
             // The options keep only a pointer, which is read after this lambda has returned. A
             // static string outlives the call, and it is assigned on each run because frame
             // belongs to the test.
             static std::string base;
             base = folder_of(frame.file, 2);
             o.path_base = base.c_str();
         },
         f + " at " + under_tests + at_line},
        {"relative to a base ending in a separator, other case and separators",
         [&](quarn_trace_options& o) {
             o.paths = QUARN_TRACESYM_PATHS_RELATIVE;
             static std::string base;
             // The base now differs from the path in case and slashes and ends in a separator. The
             // expected rest keeps the spelling of the frame's own path and has no slash in front.
             base = with_backslashes_upper_case(folder_of(frame.file, 2) + "/");
             o.path_base = base.c_str();
         },
         f + " at " + under_tests + at_line},
        {"relative to a base that is not a prefix",
         [](quarn_trace_options& o) {
             o.paths = QUARN_TRACESYM_PATHS_RELATIVE;
             // A base that does not fit is no error: the path is then printed whole.
             o.path_base = "C:/elsewhere";
         },
         f + " at " + source},
        {"relative to a base that ends inside a folder's name",
         [&](quarn_trace_options& o) {
             o.paths = QUARN_TRACESYM_PATHS_RELATIVE;
             static std::string base;
             base = folder_of(frame.file, 1);
             // Turns ".../tracesym" into ".../tracesy". That is still a prefix by characters but
             // ends inside a folder's name, so nothing may be removed.
             base.pop_back();
             o.path_base = base.c_str();
         },
         f + " at " + source},
        {"relative to the file itself",
         [&](quarn_trace_options& o) {
             o.paths = QUARN_TRACESYM_PATHS_RELATIVE;
             // Removing this base would leave no name at all, so the path stays whole.
             o.path_base = frame.file.c_str();
         },
         f + " at " + source},
        {"relative without a base",
         [](quarn_trace_options& o) { o.paths = QUARN_TRACESYM_PATHS_RELATIVE; },
         f + " at " + source},
        {"colour on", [](quarn_trace_options& o) { o.colour = QUARN_TRACESYM_COLOUR_ON; },
         "\x1b[93m" + f + "\x1b[0m at \x1b[36m" + source + "\x1b[0m"},
        {"colour off", [](quarn_trace_options& o) { o.colour = QUARN_TRACESYM_COLOUR_OFF; },
         f + " at " + source},
        {"all at once",
         [](quarn_trace_options& o) {
             // Options that touch different parts of the text combine: the name is pruned, the
             // source moves to its own line, loses its folders and gains the column.
             o.prune_templates = 1;
             o.paths = QUARN_TRACESYM_PATHS_FILE_NAME;
             o.two_lines = 1;
             o.columns = 1;
         },
         pruned_name + ("\n    at " + file_name + at_line + ":" + std::to_string(frame.column))},
    };
    for (const option_case& c : cases) {
        // Fresh options for each case, so that no setting carries over from the one before.
        quarn_trace_options options = defaults();
        c.set(options);
        EXPECT_EQ(frame_text(frame, &options), c.expected) << c.name;
        // In colour a trace also colours the frame's number, so "#0 " followed by the frame's text
        // would not match it.
        if (options.colour == QUARN_TRACESYM_COLOUR_ON)
            continue;
        // A trace shows the frame as one frame's text does.
        const std::vector<std::string> printed = lines(format_with(trace, &options));
        // Only the first line of a frame gets the number. With two lines the source line follows
        // just as it stands in the frame's own text.
        const std::vector<std::string> expected = lines("#0 " + c.expected);
        // The 1 is for the heading. It stops the test here because the iterators below would
        // otherwise run past the end of printed.
        ASSERT_GE(printed.size(), 1 + expected.size()) << c.name;
        EXPECT_EQ(
            std::vector<std::string>(printed.begin() + 1,
                                     printed.begin() + 1 + static_cast<long>(expected.size())),
            expected)
            << c.name;
    }
}

// The frames are filled in by hand, with no file, so the fixed texts do not depend on the system
// library that is loaded.
TEST(trace_options, addresses_of_frames_without_a_source)
{
    struct address_case {
        const char* function;
        int addresses;
        const char* expected;
    };
    const address_case cases[] = {
        {"RaiseException+0x6e", QUARN_TRACESYM_ADDRESSES_AUTOMATIC,
         "RaiseException+0x6e (kernelbase.dll+0x1f6e)"},
        {"RaiseException+0x6e", QUARN_TRACESYM_ADDRESSES_ON,
         "RaiseException+0x6e (kernelbase.dll+0x1f6e)"},
        {"RaiseException+0x6e", QUARN_TRACESYM_ADDRESSES_OFF, "RaiseException+0x6e"},
        // With nothing else to show, the place stays.
        {"", QUARN_TRACESYM_ADDRESSES_OFF, "kernelbase.dll+0x1f6e"},
        {"", QUARN_TRACESYM_ADDRESSES_ON, "kernelbase.dll+0x1f6e"},
    };
    for (const address_case& c : cases) {
        resolved frame;
        frame.module = "kernelbase.dll";
        frame.offset = 0x1f6e;
        frame.function = c.function;
        quarn_trace_options options = defaults();
        options.addresses = c.addresses;
        // Set in all the cases although the expected texts have one line: without a source there
        // is nothing to put on a second.
        options.two_lines = 1;
        EXPECT_EQ(frame_text(frame, &options), c.expected) << c.function << " " << c.addresses;
    }
}

// Pairs of a function's name and its pruned form. A bracket that belongs to an operator, a lambda
// or an anonymous namespace stays, and an empty list is left as it is. A ">" inside parentheses
// closes nothing, so bits<(1>2)> becomes bits<...>.
TEST(trace_options, prune_template_arguments_and_leave_operators_and_other_brackets)
{
    const std::pair<const char*, const char*> cases[] = {
        {"std::vector<int, std::allocator<int> >::at(unsigned long long)",
         "std::vector<...>::at(unsigned long long)"},
        {"std::vector<int,std::allocator<int> >::at", "std::vector<...>::at"},
        {"std::map<int, std::vector<int>, std::less<int> >::~map()", "std::map<...>::~map()"},
        {"void app::run<std::function<void (int)> >(std::function<void (int)>)",
         "void app::run<...>(std::function<...>)"},
        {"std::basic_ostream<char>& std::operator<< <std::char_traits<char> >(char const*)",
         "std::basic_ostream<...>& std::operator<< <...>(char const*)"},
        {"bool operator< <int>(box<int> const&)", "bool operator< <...>(box<...> const&)"},
        {"app::gauge::operator<(app::gauge const&) const",
         "app::gauge::operator<(app::gauge const&) const"},
        {"app::gauge::operator<=>(app::gauge const&) const",
         "app::gauge::operator<=>(app::gauge const&) const"},
        {"app::gauge::operator>>=(int)", "app::gauge::operator>>=(int)"},
        {"app::handle<int>::operator->()", "app::handle<...>::operator->()"},
        {"app::bits<(1>2)>::get()", "app::bits<...>::get()"},
        {"app::none<>()", "app::none<>()"},
        {"main::<lambda_1>::operator()", "main::<lambda_1>::operator()"},
        {"`anonymous namespace'::leaf", "`anonymous namespace'::leaf"},
        {"main::{lambda(int)#1}::operator()(int) const",
         "main::{lambda(int)#1}::operator()(int) const"},
        {"app::my_operator<int>()", "app::my_operator<...>()"},
        // A name cut inside its arguments.
        {"app::cut<std::vector<int", "app::cut<...>"},
        {"plain_function", "plain_function"},
    };
    for (const auto& [function, expected] : cases) {
        resolved frame;
        frame.module = "app.exe";
        frame.function = function;
        // A source is given so that the text ends in " at app.cpp:3", which also shows that
        // pruning leaves the rest of the line alone.
        frame.file = "app.cpp";
        frame.line = 3;
        quarn_trace_options options = defaults();
        options.prune_templates = 1;
        EXPECT_EQ(frame_text(frame, &options), std::string(expected) + " at app.cpp:3") << function;
    }
}

TEST(trace_options, defaults_give_the_text_of_the_calls_without_options)
{
    // Both flags 0 and default options let QUARN_BACKTRACE choose the frames, so a value set
    // outside the tests could change the texts.
    const backtrace_variable unset(nullptr);
    const std::vector<const void*> trace = shown::outer();
    const quarn_trace_options options = defaults();
    const std::string trimmed = format_flags(trace, 0);
    EXPECT_EQ(format_with(trace, &options), trimmed);
    // Null options stand for the defaults.
    EXPECT_EQ(format_with(trace, nullptr), trimmed);
    quarn_trace_options all = defaults();
    all.frames = QUARN_TRACESYM_FRAMES_ALL;
    EXPECT_EQ(format_with(trace, &all), format_flags(trace, QUARN_TRACESYM_ALL_FRAMES));

    resolved frame = resolve(trace.at(0));
    const quarn_frame_record record = frame.record();
    char old_text[2048];
    char new_text[2048];
    // The flag for the place and addresses switched on must give the same text, as must flags 0
    // and untouched options.
    for (const int flags : {0, QUARN_TRACESYM_FRAME_PLACE}) {
        quarn_trace_options same = defaults();
        if (flags != 0)
            same.addresses = QUARN_TRACESYM_ADDRESSES_ON;
        const auto length =
            quarn_tracesym_format_frame(frame.address, &record, flags, old_text, sizeof old_text);
        // Compares the lengths first and stops on a difference, then the texts.
        ASSERT_EQ(quarn_tracesym_format_frame_with(frame.address, &record, &same, new_text,
                                                   sizeof new_text),
                  length);
        EXPECT_STREQ(new_text, old_text);
    }
}

// Each case changes the default options and judges the whole trace by a function of its own, since
// some results are fixed texts and others only have a certain shape.
TEST(trace_options, frames_filters_and_predicates_choose_the_frames_shown)
{
    const backtrace_variable unset(nullptr);
    const std::vector<const void*> trace = shown::outer();
    const std::string trimmed = format_with(trace, nullptr);
    const std::string all = format_flags(trace, QUARN_TRACESYM_ALL_FRAMES);
    // Without the frame in the trimmed trace, the cases that hide it would pass without showing
    // anything.
    ASSERT_NE(trimmed.find("shown::outer"), std::string::npos) << trimmed;
    const resolved first = resolve(trace.at(0));
    const std::string own_module = first.module;

    // Lists of names end in a null pointer, as no count is passed. An entry hides the functions
    // whose names start with it.
    const char* const functions[] = {"shown::", nullptr};
    // The entry that matches is the second, so the search must go on past one that does not. It is
    // six characters of the module's name in upper case, to show that a start is enough and that
    // case is ignored. The strings must outlive the pointers taken below.
    const std::string modules_text[] = {"NoSuchModule",
                                        with_backslashes_upper_case(own_module.substr(0, 6))};
    const char* const modules[] = {modules_text[0].c_str(), modules_text[1].c_str(), nullptr};
    // "Shown::" differs from the real name only in case, so it shows that function names, unlike
    // module names, are compared exactly.
    const char* const unmatched[] = {"Shown::", "nothing", nullptr};
    // Without captures, so that it converts to the plain function pointer the options hold. Its
    // counter arrives through the context pointer instead. Searching backwards from position 0
    // finds only a match at the very start.
    const auto only_shown = [](void* context, const quarn_frame_record* frame) {
        ++*static_cast<int*>(context);
        return std::string(frame->function).rfind("shown::", 0) == 0 ? 1 : 0;
    };
    const auto none = [](void*, const quarn_frame_record*) { return 0; };
    // The return type is written out because a body that only throws would otherwise return void
    // and not fit the pointer.
    const auto throws = [](void*, const quarn_frame_record*) -> int { throw 1; };
    int asked = 0;

    struct frames_case {
        const char* name;
        std::function<void(quarn_trace_options&)> set;
        std::function<bool(const std::string&)> expected;
    };
    const frames_case cases[] = {
        {"trimmed, explicit",
         [](quarn_trace_options& o) { o.frames = QUARN_TRACESYM_FRAMES_TRIMMED; },
         [&](const std::string& text) { return text == trimmed; }},
        {"every frame", [](quarn_trace_options& o) { o.frames = QUARN_TRACESYM_FRAMES_ALL; },
         [&](const std::string& text) { return text == all && text.size() > trimmed.size(); }},
        {"none", [](quarn_trace_options& o) { o.frames = QUARN_TRACESYM_FRAMES_NONE; },
         [](const std::string& text) { return text == "heading\n"; }},
        {"functions hidden by prefix",
         [&](quarn_trace_options& o) { o.hidden_functions = functions; },
         [&](const std::string& text) {
             // Two frames go, capture() and outer(), and those left are numbered anew from 0. With
             // the heading on the first line, a text of 5 lines must end with frame "#3".
             const std::vector<std::string> shown = lines(text);
             return text.find("shown::") == std::string::npos &&
                    shown.size() == lines(trimmed).size() - 2 && shown.at(1).rfind("#0 ", 0) == 0 &&
                    shown.back().rfind("#" + std::to_string(shown.size() - 2) + " ", 0) == 0;
         }},
        {"the program's module hidden by its start, case aside",
         [&](quarn_trace_options& o) { o.hidden_modules = modules; },
         [&](const std::string& text) { return text.find("shown::") == std::string::npos; }},
        {"lists that match nothing",
         [&](quarn_trace_options& o) {
             o.hidden_functions = unmatched;
             o.hidden_modules = unmatched;
         },
         [&](const std::string& text) { return text == trimmed; }},
        {"a predicate keeping two frames",
         [&](quarn_trace_options& o) {
             o.keep_frame = only_shown;
             // Only this case passes the counter, so the other predicates leave the count of calls
             // alone.
             o.keep_frame_context = &asked;
         },
         [&](const std::string& text) {
             // Three lines are the heading and the two frames kept, numbered 0 and 1 whatever was
             // dropped after them.
             const std::vector<std::string> shown = lines(text);
             return shown.size() == 3 && shown[1].rfind("#0 shown::holder<", 0) == 0 &&
                    shown[2].rfind("#1 shown::outer() at ", 0) == 0 &&
                    // Measured, then written: each frame asked twice.
                    asked == 2 * (static_cast<int>(lines(trimmed).size()) - 1);
         }},
        {"a predicate dropping every frame", [&](quarn_trace_options& o) { o.keep_frame = none; },
         [](const std::string& text) { return text == "heading\n"; }},
        {"a predicate that throws keeps each frame",
         [&](quarn_trace_options& o) { o.keep_frame = throws; },
         [&](const std::string& text) { return text == trimmed; }},
    };
    for (const frames_case& c : cases) {
        quarn_trace_options options = defaults();
        c.set(options);
        const std::string text = format_with(trace, &options);
        EXPECT_TRUE(c.expected(text)) << c.name << ":\n" << text;
    }
}

TEST(trace_options, of_an_unknown_size_write_nothing)
{
    const std::vector<const void*> trace = shown::outer();
    quarn_trace_options options = defaults();
    // A size that ends where columns begins, smaller than the struct the library knows.
    options.size = offsetof(quarn_trace_options, columns);
    // Filled beforehand so that an empty text afterwards proves the call wrote a terminator and
    // did not merely leave the buffer alone.
    char text[256] = "left";
    EXPECT_EQ(quarn_tracesym_format_trace_with(text, sizeof text, "heading", nullptr, trace.data(),
                                               static_cast<int>(trace.size()), &options),
              0u);
    EXPECT_STREQ(text, "");
    resolved frame = resolve(trace.at(0));
    const quarn_frame_record record = frame.record();
    std::strcpy(text, "left");
    EXPECT_EQ(quarn_tracesym_format_frame_with(frame.address, &record, &options, text, sizeof text),
              0u);
    EXPECT_STREQ(text, "");

    const scratch_folder folder(L"trace");
    const std::filesystem::path path = folder / L"trace.txt";
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Refused, and nothing may reach the file. The next call writes through the same handle, so
    // the contents read at the end would show anything printed here.
    EXPECT_EQ(quarn_tracesym_print_trace_with(file, "heading", nullptr, trace.data(),
                                              static_cast<int>(trace.size()), &options),
              0);
    // A later version's larger struct is taken, its fields beyond these
    // unread.
    struct later_options {
        // Placed first, so the address of this member is also that of the larger struct, and size
        // may cover both.
        quarn_trace_options first;
        int added;
    } later{defaults(), 7};
    later.first.size = sizeof later;
    // With no frames the output is the heading alone, a fixed text to compare the whole file with.
    later.first.frames = QUARN_TRACESYM_FRAMES_NONE;
    EXPECT_EQ(quarn_tracesym_print_trace_with(file, "heading", nullptr, trace.data(),
                                              static_cast<int>(trace.size()), &later.first),
              1);
    // The file was opened without sharing, so it cannot be opened for reading until this handle is
    // closed.
    CloseHandle(file);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "heading\n");
}

TEST(trace_options, colour_a_file_only_when_asked)
{
    const std::vector<const void*> trace = shown::outer();
    const scratch_folder folder(L"trace");
    struct colour_case {
        int colour;
        bool coloured;
    };
    // A file is no console, so the automatic mode must print the same plain text as colour
    // switched off.
    for (const colour_case c : {colour_case{QUARN_TRACESYM_COLOUR_AUTOMATIC, false},
                                colour_case{QUARN_TRACESYM_COLOUR_OFF, false},
                                colour_case{QUARN_TRACESYM_COLOUR_ON, true}}) {
        // The mode's number is part of the name, so each mode writes a file of its own.
        const std::filesystem::path path = folder / (L"trace" + std::to_wstring(c.colour));
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        quarn_trace_options options = defaults();
        options.colour = c.colour;
        EXPECT_EQ(quarn_tracesym_print_trace_with(file, "heading", nullptr, trace.data(),
                                                  static_cast<int>(trace.size()), &options),
                  1);
        CloseHandle(file);
        std::ifstream in(path, std::ios::binary);
        const std::string text(std::istreambuf_iterator<char>(in), {});
        // The heading, the frame's number and the function each have their own colour. The reset
        // after the heading comes before the newline, so its colour does not run on into the next
        // line.
        EXPECT_EQ(text.rfind("\x1b[91mheading\x1b[0m\n\x1b[90m#0 \x1b[93mshown::holder<", 0) == 0,
                  c.coloured)
            << text;
        // Plain output must hold no escape character anywhere, not just none at the start.
        EXPECT_EQ(text.find('\x1b') == std::string::npos, !c.coloured) << text;
        if (c.coloured) {
            // Five characters: four of the reset sequence and the newline. The last frame must not
            // leave the terminal coloured.
            EXPECT_EQ(text.substr(text.size() - 5), "\x1b[0m\n") << text;
        }
    }
}

// Runs the same trace under several values of the variable and compares it with texts made while
// the variable was removed.
TEST(quarn_backtrace, chooses_the_frames_unless_the_call_does)
{
    const std::vector<const void*> trace = shown::outer();
    std::string trimmed;
    std::string all;
    {
        // The block ends this object's life before the loop sets values of its own.
        const backtrace_variable unset(nullptr);
        trimmed = format_flags(trace, 0);
        all = format_flags(trace, QUARN_TRACESYM_ALL_FRAMES);
    }
    struct variable_case {
        const wchar_t* value;
        // A reference, so the strings named in the table must outlive it.
        const std::string& expected;
    };
    const std::string heading_only = "heading\n";
    // Only the exact texts "0" and "full" change anything. Other case, extra characters or an
    // empty value all give the trimmed trace, as "1" does.
    const variable_case cases[] = {
        {L"0", heading_only},  {L"1", trimmed},       {L"full", all},
        {L"garbage", trimmed}, {L"FULL", trimmed},    {L"", trimmed},
        {L"00", trimmed},      {L"fullest", trimmed}, {L"full, please", trimmed},
    };
    for (const variable_case& c : cases) {
        const backtrace_variable set(c.value);
        // Narrowed character by character for the failure message, which is enough because the
        // values are plain ASCII.
        const std::string name(c.value, c.value + std::wcslen(c.value));
        EXPECT_EQ(format_flags(trace, 0), c.expected) << name;
        quarn_trace_options from_environment = defaults();
        EXPECT_EQ(format_with(trace, &from_environment), c.expected) << name;
        // What the call says beats the variable.
        EXPECT_EQ(format_flags(trace, QUARN_TRACESYM_ALL_FRAMES), all) << name;
        quarn_trace_options explicit_trimmed = defaults();
        // Trimmed frames asked for outright are not the same as frames left at the default: under
        // "0" the first still prints them, the second only the heading.
        explicit_trimmed.frames = QUARN_TRACESYM_FRAMES_TRIMMED;
        EXPECT_EQ(format_with(trace, &explicit_trimmed), trimmed) << name;
        std::ostringstream printed;
        // No exception is in flight here, so this line is printed whatever the variable says and
        // even with no frames asked for.
        tracesym::print_current_exception(printed, tracesym::frames::none);
        EXPECT_EQ(printed.str(), "no exception is being handled\n") << name;
    }
}

TEST(quarn_backtrace, reaches_the_cxx_calls_without_options_alone)
{
    const tracesym::stacktrace trace = tracesym::stacktrace::current();
    // Stays in force to the end of the test, so the calls that do show frames below must do so by
    // their own arguments.
    const backtrace_variable set(L"0");
    std::ostringstream from_environment;
    tracesym::print(trace, from_environment);
    // This call prints no heading, so without frames nothing remains.
    EXPECT_EQ(from_environment.str(), "");
    std::ostringstream explicit_frames;
    tracesym::print(trace, explicit_frames, tracesym::frames::trimmed);
    EXPECT_NE(explicit_frames.str().find("#0 "), std::string::npos);
    try {
        shown::thrower();
    } catch (...) {
        std::ostringstream heading;
        // Here the heading stays, since the variable chooses only frames: the exception's type and
        // message on one line.
        tracesym::print_current_exception(heading);
        EXPECT_EQ(heading.str(), "std::runtime_error: pressure too high\n");
        std::ostringstream shown;
        tracesym::print_current_exception(
            shown, tracesym::trace_options().show(tracesym::frames::trimmed));
        EXPECT_EQ(lines(shown.str()).at(1).rfind("#0 shown::thrower() at ", 0), 0u) << shown.str();
    }
}

TEST(trace_options, cxx_type_sets_the_c_options)
{
    const backtrace_variable unset(nullptr);
    const tracesym::stacktrace trace = tracesym::stacktrace::current();
    // The raw addresses of the same trace, for comparing the C++ text with that of the C call at
    // the end.
    const std::vector<const void*> addresses = trace.return_addresses();
    ASSERT_FALSE(trace.empty());

    // Declared before the options because the predicate holds a reference to it and runs each time
    // they are used.
    std::vector<std::string> asked;
    const tracesym::trace_options options =
        tracesym::trace_options()
            .show(tracesym::frames::all)
            .hide_module("nosuchmodule")
            .hide_function("testing::")
            .keep_if([&asked](const tracesym::frame_view& frame) {
                asked.emplace_back(frame.function);
                // GoogleTest builds the class name from the suite and the test, so this keeps the
                // test's own body and drops the other frames.
                return frame.function.find("trace_options_cxx_type") != std::string::npos;
            })
            .paths(tracesym::path_style::file_name)
            .prune_templates()
            .colour(tracesym::colour_mode::off)
            .addresses(tracesym::address_mode::on)
            .two_lines()
            .columns();
    const std::string text = tracesym::to_string(trace, options);
    const std::vector<std::string> shown = lines(text);
    ASSERT_EQ(shown.size(), 2u) << text;
    // The bracket opens the module and offset, which two_lines() leaves beside the function's
    // name.
    EXPECT_EQ(shown[0].rfind("#0 trace_options_cxx_type_sets_the_c_options_Test::TestBody() (", 0),
              0u)
        << text;
    EXPECT_EQ(shown[1].rfind("    at format_options_test.cpp:", 0), 0u) << text;
    // Without a single name recorded, the loop below would pass without checking anything.
    EXPECT_FALSE(asked.empty());
    // Hidden functions are taken out before the predicate is asked, so it must not have seen a
    // name that starts with "testing::".
    for (const std::string& function : asked)
        EXPECT_NE(function.rfind("testing::", 0), 0u) << function;

    std::ostringstream printed;
    tracesym::print(trace, printed, options);
    EXPECT_EQ(printed.str(), text);

    // One entry's text, as a trace shows it.
    const std::string entry = to_string(trace[0], options);
    // The frame kept is the trace's first entry, so its text with the number and the newline makes
    // up the whole trace.
    EXPECT_EQ("#0 " + entry + "\n", text);
    EXPECT_EQ(to_string(trace[0], tracesym::trace_options()), to_string(trace[0]));
    // A null heading makes the C call print only frames, which is what the C++ text without a
    // heading has to equal.
    EXPECT_EQ(tracesym::to_string(trace, tracesym::trace_options()),
              format_with(addresses, nullptr, nullptr));
}

// Goes up to and just past the limits: 64 names are accepted and 65 refused.
TEST(crash_trace_options, are_refused_with_a_predicate_or_past_what_the_handler_keeps)
{
    // Keeps each frame, so it is refused for being a predicate and not for what it answers.
    const auto keep = [](void*, const quarn_frame_record*) { return 1; };
    std::vector<std::string> many(65, "module");
    std::vector<const char*> many_pointers;
    for (const std::string& name : many)
        many_pointers.push_back(name.c_str());
    // The terminator makes 66 pointers for 65 names. Starting one pointer later gives a list of 64
    // with the same end, so one array serves both cases.
    many_pointers.push_back(nullptr);
    const std::string long_base(5000, 'a');
    const char* const one[] = {"one", nullptr};

    // The expected result is 1 when the options are accepted and 0 when they are refused.
    struct crash_case {
        const char* name;
        std::function<void(quarn_trace_options&)> set;
        int expected;
    };
    const crash_case cases[] = {
        {"defaults", [](quarn_trace_options&) {}, 1},
        {"every option but a predicate",
         [&](quarn_trace_options& o) {
             o.frames = QUARN_TRACESYM_FRAMES_ALL;
             o.hidden_modules = one;
             o.hidden_functions = one;
             o.paths = QUARN_TRACESYM_PATHS_RELATIVE;
             o.path_base = "C:/src";
             o.two_lines = 1;
         },
         1},
        {"64 names", [&](quarn_trace_options& o) { o.hidden_modules = many_pointers.data() + 1; },
         1},
        {"a predicate", [&](quarn_trace_options& o) { o.keep_frame = keep; }, 0},
        {"an unknown size",
         [](quarn_trace_options& o) { o.size = offsetof(quarn_trace_options, columns); }, 0},
        {"65 names", [&](quarn_trace_options& o) { o.hidden_functions = many_pointers.data(); }, 0},
        {"a base longer than the room",
         [&](quarn_trace_options& o) { o.path_base = long_base.c_str(); }, 0},
    };
    for (const crash_case& c : cases) {
        quarn_trace_options options = defaults();
        c.set(options);
        EXPECT_EQ(quarn_tracesym_set_crash_trace_options(&options), c.expected) << c.name;
    }
    // Null is accepted here as well, in place of default options.
    EXPECT_EQ(quarn_tracesym_set_crash_trace_options(nullptr), 1);
    // The C++ call reports the refusal as false, even though this predicate would keep each frame.
    EXPECT_FALSE(tracesym::set_crash_trace_options(
        tracesym::trace_options().keep_if([](const tracesym::frame_view&) { return true; })));
    // The last call that is accepted carries default options, so no list or base from the cases
    // above is the last setting made.
    EXPECT_TRUE(tracesym::set_crash_trace_options(tracesym::trace_options()));
}
