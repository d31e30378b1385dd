// The lines of source that printed traces show around a frame's line: files
// of every kind written into a folder with a name beyond ASCII, and this
// program's own source found through its own debug information.
#include "scratch_folder.hpp"
#include "source_snippet.hpp"

#include <quarn/tracesym.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qt = quarn::tracesym::detail;

namespace {

// Keeps each write twice: joined into one string, for tests that compare what is shown, and as
// separate pieces with their styles, for the test that compares how it is styled. Text is taken by
// its size, so it needs no NUL at its end.
class recorded_sink final : public qt::text_sink {
public:
    void write(const char* text, std::size_t size, qt::text_style style) override
    {
        text_.append(text, size);
        pieces_.emplace_back(std::string(text, size), style);
    }
    const std::string& text() const { return text_; }
    const std::vector<std::pair<std::string, qt::text_style>>& pieces() const { return pieces_; }

private:
    std::string text_;
    std::vector<std::pair<std::string, qt::text_style>> pieces_;
};

// Turns a path into the UTF-8 that source_files::write is given. Three bytes for each UTF-16 unit
// are always enough: a unit alone needs at most three, and a surrogate pair needs four for its two
// units. The length is passed explicitly, so no NUL is written and the result is cut to the bytes
// converted; an empty path gives an empty string.
std::string utf8(const std::filesystem::path& path)
{
    const std::wstring& wide = path.native();
    std::string text(wide.size() * 3, '\0');
    text.resize(static_cast<std::size_t>(
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                            static_cast<int>(text.size()), nullptr, nullptr)));
    return text;
}

// Widens byte by byte without decoding, which is right for ASCII alone. The case names it is given
// are ASCII; a name beyond that would come out as other characters.
std::wstring widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    // Binary mode keeps the bytes as the test spells them; in text mode Windows would turn each
    // line feed into CR LF and the "lf" case would test the wrong thing. The stream closes on
    // return, so the file is complete before a snippet is read from it.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string snippet(qt::source_files& files, const std::string& path, unsigned line,
                    unsigned context)
{
    // The sink is new for each call while `files` belongs to the caller, so a test can ask one
    // source_files several times and still see each answer by itself.
    recorded_sink sink;
    files.write(sink, path.c_str(), line, context);
    return sink.text();
}

std::string repeated(const std::string& text, std::size_t times)
{
    std::string result;
    for (std::size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

// Lines of 99 bytes and their line feed: 41,943 of them and 4 bytes of the
// next fill the cap on what is read.
std::string past_the_cap()
{
    return repeated(std::string(99, 'x') + "\n", 50000);
}

// One file and the snippet expected of it. The name serves as file name too, so it must be ASCII,
// allowed in a Windows file name and unlike the other names.
struct snippet_case {
    const char* name;
    std::string content;
    unsigned line;
    unsigned context;
    // The exact text, padding included. Numbers are aligned to the widest one shown, so 8 gets an
    // extra space beside 12. Tabs go to the next multiple of four columns: "ab", a tab and "c"
    // become "ab  c". A line is cut after 200 columns, not bytes: 200 "é" stay, and a tab after
    // 198 letters leaves two spaces before the space of " [line cut]".
    std::string expected;
    // Whether the file is written at all.
    bool exists = true;
};

// A line of source as it is shown: "    N | text", the frame's "  > N | text".
const std::vector<snippet_case> cases = {
    {"lf", "one\ntwo\nthree\nfour\nfive\n", 3, 1,
     "    2 | two\n"
     "  > 3 | three\n"
     "    4 | four\n"},
    {"crlf", "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n", 3, 1,
     "    2 | two\n"
     "  > 3 | three\n"
     "    4 | four\n"},
    {"first line", "one\ntwo\nthree\nfour\n", 1, 2,
     "  > 1 | one\n"
     "    2 | two\n"
     "    3 | three\n"},
    {"last line without a line feed", "a\nb\nc", 3, 5,
     "    1 | a\n"
     "    2 | b\n"
     "  > 3 | c\n"},
    {"numbers of two widths", "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\nl11\nl12\n", 10, 2,
     "     8 | l8\n"
     "     9 | l9\n"
     "  > 10 | l10\n"
     "    11 | l11\n"
     "    12 | l12\n"},
    {"tabs", "\tx\nab\tc\nabcd\te\n", 2, 1,
     "    1 |     x\n"
     "  > 2 | ab  c\n"
     "    3 | abcd    e\n"},
    {"invalid UTF-8", "ok\n\xFF\xFE bad \xC3\nnext \xE6\x97\n", 2, 1,
     "    1 | ok\n"
     "  > 2 | \xEF\xBF\xBD\xEF\xBF\xBD bad \xEF\xBF\xBD\n"
     "    3 | next \xEF\xBF\xBD\n"},
    {"controls",
     "a\x1B[31mb\x7F\r\xC2\x9B"
     "c\n",
     1, 0,
     "  > 1 | a\xEF\xBF\xBD[31mb\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
     "c\n"},
    {"byte order mark",
     "\xEF\xBB\xBF"
     "first\nsecond\n",
     1, 1,
     "  > 1 | first\n"
     "    2 | second\n"},
    {"beyond ASCII", "// Grüße, 日本語\nint x;\n", 1, 0, "  > 1 | // Grüße, 日本語\n"},
    {"huge line", "short\n" + repeated("é", 300000) + "\nafter\n", 2, 1,
     "    1 | short\n"
     "  > 2 | " +
         repeated("é", 200) +
         " [line cut]\n"
         "    3 | after\n"},
    {"long ASCII line", std::string(250, 'x') + "\n", 1, 0,
     "  > 1 | " + std::string(200, 'x') + " [line cut]\n"},
    {"tab at the cut", std::string(198, 'a') + "\tb\n", 1, 0,
     "  > 1 | " + std::string(198, 'a') + "   [line cut]\n"},
    {"binary",
     "text\n\x7F"
     "ELF\x02\x01\x01" +
         std::string(1, '\0') + "\n",
     1, 0, "    source not shown: a binary file (it holds NUL bytes)\n"},
    {"line past the end", "a\nb\n", 5, 2,
     "    source not shown: line 5 is past the end of the file (2 lines)\n"},
    {"line past the end of one line", "a", 2, 0,
     "    source not shown: line 2 is past the end of the file (1 line)\n"},
    {"empty", "", 1, 3, "    source not shown: line 1 is past the end of the file (0 lines)\n"},
    {"context past the end", "a\nb\nc\n", 3, 5,
     "    1 | a\n"
     "    2 | b\n"
     "  > 3 | c\n"},
    {"line cut by the cap", past_the_cap(), 41944, 1,
     "    41943 | " + std::string(99, 'x') +
         "\n"
         "  > 41944 | xxxx [line cut]\n"},
    {"line past the cap", past_the_cap(), 45000, 2,
     "    source not shown: line 45000 starts past the first 4 MiB of the file, which is all "
     "that is read\n"},
    {"missing file", "", 1, 2, "    source not shown: no such file (error 2)\n", false},
};

TEST(source_files, show_each_kind_of_file_or_say_why_not)
{
    const scratch_folder folder(L"Quellen-Grüße-日本");
    for (const snippet_case& test : cases) {
        const std::filesystem::path path = folder / (widen(test.name) + L"-ünï.cpp");
        if (test.exists)
            write_file(path, test.content);
        // A new object does not mean an empty store, since files read stay kept beyond the object
        // that read them. What keeps the cases apart is that each has a file of its own.
        qt::source_files files;
        EXPECT_EQ(snippet(files, utf8(path), test.line, test.context), test.expected) << test.name;
    }
}

// One source_files takes all these requests in turn, so a name that fails must not disturb the
// next. Error 3 is Windows' answer when a folder on the way is missing, unlike error 2, where the
// folder is there and the file is not.
TEST(source_files, say_why_when_the_name_is_no_file_to_read)
{
    const scratch_folder folder(L"Ordner-ß");
    qt::source_files files;
    EXPECT_EQ(snippet(files, utf8(folder / L"nowhere" / L"x.cpp"), 3, 1),
              "    source not shown: no such file (error 3)\n");
    EXPECT_EQ(snippet(files, "NUL", 1, 0), "    source not shown: not a file on disk\n");
    // Windows refuses to open a folder as if it were a file with "access denied", which is error
    // 5.
    EXPECT_EQ(snippet(files, utf8(folder.path()), 1, 0),
              "    source not shown: the file cannot be opened (error 5)\n");
    // No file or no line: nothing to show, and nothing said.
    EXPECT_EQ(snippet(files, "", 3, 1), "");
    EXPECT_EQ(snippet(files, utf8(folder / L"x.cpp"), 0, 1), "");
    recorded_sink sink;
    // Called directly because snippet() takes a std::string, which cannot carry a null path.
    files.write(sink, nullptr, 3, 1);
    EXPECT_EQ(sink.text(), "");
}

TEST(source_files, read_a_file_once_and_keep_it_for_later_traces)
{
    const scratch_folder folder(L"Einmal-é");
    const std::filesystem::path path = folder / L"once.cpp";
    write_file(path, "a1\na2\na3\na4\n");
    {
        qt::source_files files;
        EXPECT_EQ(snippet(files, utf8(path), 1, 0), "  > 1 | a1\n");
        // Changed while the trace is written: its later frames show what was read.
        write_file(path, "b1\nb2\nb3\nb4\n");
        EXPECT_EQ(snippet(files, utf8(path), 3, 0), "  > 3 | a3\n");
    }
    {
        // Read whole before, it is not read again.
        qt::source_files files;
        EXPECT_EQ(snippet(files, utf8(path), 2, 0), "  > 2 | a2\n");
        // More files than are kept: the first is read again, as it is now.
        for (std::size_t i = 0; i < qt::kept_source_files; ++i) {
            // Each of these files takes a place among those kept, and together they fill all of
            // them, which pushes out once.cpp.
            const std::filesystem::path other = folder / (L"other" + std::to_wstring(i) + L".cpp");
            write_file(other, "x\n");
            EXPECT_EQ(snippet(files, utf8(other), 1, 0), "  > 1 | x\n");
        }
        // The same object showed "a2" above, so an object does not hold on to a file that has been
        // pushed out.
        EXPECT_EQ(snippet(files, utf8(path), 3, 0), "  > 3 | b3\n");
    }
}

// Numbered lines, of `tag` and the number, more than one read takes.
std::string numbered_lines(const std::string& tag, int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += tag + std::to_string(i) + "\n";
    return text;
}

TEST(source_files, read_on_for_a_later_line_or_afresh_when_the_file_changed)
{
    const scratch_folder folder(L"Weiter-ü");
    const std::filesystem::path path = folder / L"long.cpp";
    write_file(path, numbered_lines("old ", 300000));
    {
        qt::source_files files;
        EXPECT_EQ(snippet(files, utf8(path), 5, 0), "  > 5 | old 5\n");
    }
    {
        qt::source_files files;
        EXPECT_EQ(snippet(files, utf8(path), 90000, 0), "  > 90000 | old 90000\n");
    }
    // A new build of the source, of another size: what was read stays
    // until a line past it is asked for, which reads the file afresh.
    write_file(path, numbered_lines("new: ", 300000));
    {
        qt::source_files files;
        EXPECT_EQ(snippet(files, utf8(path), 90001, 0), "  > 90001 | old 90001\n");
        EXPECT_EQ(snippet(files, utf8(path), 290000, 0), "  > 290000 | new: 290000\n");
        // An early line now has the new text too. Reading afresh replaces all that was kept, so
        // old and new lines are never mixed in one file.
        EXPECT_EQ(snippet(files, utf8(path), 7, 0), "  > 7 | new: 7\n");
    }
}

// Reports on several threads at once share the files kept: more files than
// are kept, so that threads evict what others are reading, each line still
// shown as the file holds it.
TEST(source_files, serve_threads_that_print_at_once)
{
    const scratch_folder folder(L"Fäden-糸");
    const std::size_t file_count = qt::kept_source_files + 8;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < file_count; ++i) {
        const std::filesystem::path path = folder / (L"thread" + std::to_wstring(i) + L".cpp");
        write_file(path, numbered_lines("file " + std::to_string(i) + " line ", 3000));
        paths.push_back(utf8(path));
    }
    constexpr int thread_count = 8;
    constexpr int rounds = 150;
    // One counter per thread, so the threads write to different elements and need no lock; they
    // are read after the joins.
    std::vector<int> wrong(thread_count, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        // `t` is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before these locals go.
        threads.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                qt::source_files files;
                // Threads start seven files apart and move on by one file each round, so they
                // cross each other's files. The line jumps about within 1 to 3000: thread 2 in
                // round 10 asks for 1 + (1994 + 310) % 3000 = 2305.
                const std::size_t file = static_cast<std::size_t>(t * 7 + round) % file_count;
                const unsigned line = static_cast<unsigned>(1 + (t * 997 + round * 31) % 3000);
                const std::string expected = "  > " + std::to_string(line) + " | file " +
                                             std::to_string(file) + " line " +
                                             std::to_string(line) + "\n";
                if (snippet(files, paths[file], line, 0) != expected)
                    ++wrong[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < thread_count; ++t)
        EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

TEST(source_files, mark_the_frame_s_line_in_its_own_styles)
{
    const scratch_folder folder(L"Farben-ö");
    const std::filesystem::path path = folder / L"styles.cpp";
    write_file(path, "a\nb\nc\n");
    qt::source_files files;
    recorded_sink sink;
    files.write(sink, utf8(path).c_str(), 2, 1);
    using style = qt::text_style;
    // The division into pieces is part of the check. A neighbouring line is two pieces, its padded
    // number and then all the rest with the line feed; the frame's line is five, so that its
    // marker and its text can have styles of their own. Joining or splitting writes fails this
    // test even if the text stays the same.
    const std::vector<std::pair<std::string, style>> expected = {
        {"    1", style::number}, {" | a\n", style::plain}, {"  > ", style::title},
        {"2", style::number},     {" | ", style::plain},    {"b", style::function},
        {"\n", style::plain},     {"    3", style::number}, {" | c\n", style::plain}};
    EXPECT_EQ(sink.pieces(), expected);
}

// Gives the address its caller goes on at after the call, as a frame in a trace would. It must not
// be inlined: the builtin would then give the return address of the function around it.
[[gnu::noinline]] const void* here()
{
    return __builtin_return_address(0);
}

// Goes the whole way from an address through the debug information to a path and line, and from
// there to the text. It needs the source to be still at the path recorded when the program was
// built.
TEST(source_files, show_this_program_s_source_at_a_frame_of_its_own)
{
    // The comment on this line is what the test searches for in the snippet, so it has to stay on
    // the line of the call.
    const void* const address = here(); // snippet: the frame's line
    char file[1024];
    quarn_frame_record record{};
    record.size = sizeof record;
    record.file = file;
    record.file_capacity = sizeof file;
    ASSERT_EQ(quarn_tracesym_resolve_record(address, &record), 1);
    qt::source_files files;
    const std::string shown = snippet(files, file, record.line, 1);
    const std::string marked = "  > " + std::to_string(record.line) + " | ";
    const std::size_t at = shown.find(marked);
    ASSERT_NE(at, std::string::npos) << shown;
    EXPECT_NE(shown.find("// snippet: the frame's line", at), std::string::npos) << shown;
    // Searching backwards from the marker and finding position 0 means that the line before opens
    // the snippet. This counts on both numbers having equally many digits; 999 before 1000 would
    // be padded by one more space and found at 1.
    EXPECT_EQ(shown.rfind("    " + std::to_string(record.line - 1) + " | ", at), 0u) << shown;
}

TEST(quarn_tracesym_format_trace_with, shows_source_lines_only_where_the_options_ask)
{
    const void* const address = here(); // snippet: asked for
    char file[1024];
    quarn_frame_record record{};
    record.size = sizeof record;
    record.file = file;
    record.file_capacity = sizeof file;
    ASSERT_EQ(quarn_tracesym_resolve_record(address, &record), 1);
    const std::string marked = "  > " + std::to_string(record.line) + " | ";
    // `size` tells the library how much of the struct the caller knows. In the last case it ends
    // just before source_lines, so the 1 stored there must have no effect.
    struct {
        unsigned long long size;
        unsigned lines;
        bool shown;
    } const cases[] = {
        {sizeof(quarn_trace_options), 1, true},
        {sizeof(quarn_trace_options), 0, false},
        // A struct of the version before source lines, whatever lies past it.
        {offsetof(quarn_trace_options, source_lines), 1, false},
    };
    for (const auto& test : cases) {
        quarn_trace_options options{};
        options.frames = QUARN_TRACESYM_FRAMES_ALL;
        options.source_lines = test.lines;
        options.size = test.size;
        char text[8192];
        quarn_tracesym_format_trace_with(text, sizeof text, nullptr, nullptr, &address, 1,
                                         &options);
        const std::string shown = text;
        // The expected text repeats the line that calls here(), with its indentation and comment;
        // the two have to be changed together.
        EXPECT_EQ(shown.find(marked + "    const void* const address = here(); // snippet: asked "
                                      "for\n") != std::string::npos,
                  test.shown)
            << test.size << ", " << test.lines << ":\n"
            << shown;
        // The separator between number and text must be missing altogether where no lines are
        // asked for, so that lines of context cannot slip through either.
        EXPECT_EQ(shown.find(" | ") != std::string::npos, test.shown) << shown;
    }
}

} // namespace
