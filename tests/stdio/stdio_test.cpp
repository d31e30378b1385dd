/*
 * Checks the library's stdio functions against the C run-time by doing the same work through both
 * and comparing return values and raw bytes. Output cases write to two fresh text-mode files and
 * read them back in binary; input cases prepare a file in binary and read it in text mode. Invalid
 * arguments have no run-time twin here: a table gives their expected results, and errno is cleared
 * before each call. The last tests cover char8_t text, the byte count of printf, and which
 * standard streams count as consoles.
 */
#include <quarn/narrowio.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>

#include <windows.h>

namespace {

namespace nio = quarn::narrowio;

// A file in text mode, as the standard streams are, read back as raw bytes.
class text_file {
public:
    // The static counter gives each object its own name, so two files can be open at once in one
    // test. "w+" creates or empties the file and allows both writing and reading through the same
    // stream.
    text_file()
        : name("stdio_test_" + std::to_string(count++) + ".txt"),
          file(std::fopen(name.c_str(), "w+"))
    {
    }
    // The stream is closed before the removal, because Windows refuses to delete a file that the
    // run-time still holds open this way.
    ~text_file()
    {
        std::fclose(file);
        std::remove(name.c_str());
    }
    // A copy would close the same stream and remove the same file a second time.
    text_file(const text_file&) = delete;
    text_file& operator=(const text_file&) = delete;

    std::FILE* get() const { return file; }

    std::string contents() const
    {
        // Output may still sit in the stream's buffer; without the flush the second handle would
        // miss it.
        std::fflush(file);
        // Binary mode keeps CR LF as two bytes, so the translation done on writing stays visible.
        std::FILE* const raw = std::fopen(name.c_str(), "rb");
        std::string bytes;
        // c is an int so that a byte 0xFF, which the cases do write, stays distinct from EOF.
        for (int c = std::fgetc(raw); c != EOF; c = std::fgetc(raw))
            bytes += static_cast<char>(c);
        std::fclose(raw);
        return bytes;
    }

    // Puts the bytes in place through a second, binary stream, so a CR LF reaches the disk
    // unchanged. Call it before reading from get(): that stream still stands at the start with
    // nothing buffered, so it then reads the new bytes from the first one on.
    void fill(const std::string& bytes) const
    {
        std::FILE* const raw = std::fopen(name.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), raw);
        std::fclose(raw);
    }

private:
    static inline int count = 0;
    std::string name;
    std::FILE* file;
};

// Turns a plain argument list into the va_list that vfprintf takes, so the table can call it like
// the other functions.
int library_vfprintf(std::FILE* stream, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    const int result = nio::vfprintf(stream, format, args);
    va_end(args);
    return result;
}

const std::string long_argument(3000, 'x');

// One operation written twice, once for each implementation. The results are long long so that int
// results and the size_t of fwrite fit one type.
struct output_case {
    const char* name;
    std::function<long long(std::FILE*)> library;
    std::function<long long(std::FILE*)> runtime;
};

// Text mode turns each line feed into CR LF, and bytes that are not UTF-8
// pass as they are: through the library exactly as through the run-time.
TEST(stdio, output_to_a_file_is_the_runtimes_byte_for_byte)
{
    // Eight letters of two bytes each. In the first case the line is 16 + 1 + 2 + 1 + 5 + 1 + 1 +
    // 1 = 28 bytes as counted by fprintf, and 29 in the file once the line feed has become CR LF.
    const char* const greek = "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1";
    // Seven bytes and the terminator make eight, which is what the fwrite case sends as 4 items of
    // 2 bytes. The terminating zero therefore reaches the file too.
    const char bad[] = "\xFF\xFE \xC3 x\n";
    const output_case cases[] = {
        {"fprintf",
         [&](std::FILE* f) { return nio::fprintf(f, "%s %d %5.2f %%\n", greek, 42, 2.5); },
         [&](std::FILE* f) { return std::fprintf(f, "%s %d %5.2f %%\n", greek, 42, 2.5); }},
        {"vfprintf", [&](std::FILE* f) { return library_vfprintf(f, "%s|%-4s|\n", greek, "ab"); },
         [&](std::FILE* f) { return std::fprintf(f, "%s|%-4s|\n", greek, "ab"); }},
        {"fprintf of long text",
         [&](std::FILE* f) { return nio::fprintf(f, "%s\n", long_argument.c_str()); },
         [&](std::FILE* f) { return std::fprintf(f, "%s\n", long_argument.c_str()); }},
        {"fputs", [&](std::FILE* f) { return nio::fputs(bad, f); },
         [&](std::FILE* f) { return std::fputs(bad, f); }},
        {"fputc", [](std::FILE* f) { return nio::fputc(0xE9, f) + nio::fputc('\n', f); },
         [](std::FILE* f) { return std::fputc(0xE9, f) + std::fputc('\n', f); }},
        {"putc", [](std::FILE* f) { return nio::putc(0x1A, f); },
         [](std::FILE* f) { return std::putc(0x1A, f); }},
        {"fwrite", [&](std::FILE* f) { return static_cast<long long>(nio::fwrite(bad, 2, 4, f)); },
         [&](std::FILE* f) { return static_cast<long long>(std::fwrite(bad, 2, 4, f)); }},
        {"fflush", [](std::FILE* f) { return nio::fputs("a\n", f) + nio::fflush(f); },
         [](std::FILE* f) { return std::fputs("a\n", f) + std::fflush(f); }},
        {"setvbuf",
         [](std::FILE* f) {
             // The != 0 reduces the answer to the unknown mode 12345 to 0 or 1, so the two sides
             // must agree on whether it fails, not on the exact value.
             return nio::setvbuf(f, nullptr, _IONBF, 0) + nio::fputs("b\n", f) +
                    (nio::setvbuf(f, nullptr, 12345, 8) != 0);
         },
         [](std::FILE* f) {
             return std::setvbuf(f, nullptr, _IONBF, 0) + std::fputs("b\n", f) +
                    (std::setvbuf(f, nullptr, 12345, 8) != 0);
         }},
    };
    // New files for each case keep a changed buffering mode or leftover text from reaching the
    // next one.
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.name);
        const text_file through_library;
        const text_file through_runtime;
        EXPECT_EQ(c.library(through_library.get()), c.runtime(through_runtime.get()));
        EXPECT_EQ(through_library.contents(), through_runtime.contents());
        // A disk file must not be taken for a console, or its text would leave the path that the
        // comparison above is about.
        EXPECT_FALSE(nio::detail::writes_to_console(through_library.get()));
    }
}

// Reads one file through the library and the same bytes through the
// run-time, recording every result, flags included.
std::string read_all(const std::string& bytes, bool library)
{
    const text_file file;
    file.fill(bytes);
    std::FILE* const f = file.get();
    std::string seen;
    // Room for seven bytes and the terminator. With the input of the test below, fgets stops after
    // the three Greek letters (six bytes) and the space, well before a line feed, and the next
    // fgetc returns 'l', recorded as 108.
    char line[8];
    const auto record = [&](long long value) { seen += std::to_string(value) + ","; };
    record((library ? nio::fgets(line, sizeof line, f) : std::fgets(line, sizeof line, f)) !=
           nullptr);
    seen += line;
    record(library ? nio::fgetc(f) : std::fgetc(f));
    // The pushed-back character differs from the one just read, so the following getc must return
    // 81 for 'Q' and not 108 again.
    record(library ? nio::ungetc('Q', f) : std::ungetc('Q', f));
    record(library ? nio::getc(f) : std::getc(f));
    // fread asks for 3 * 5 = 15 bytes, so the sixteenth stays zero and the block can be appended
    // as a string.
    char block[16] = {};
    record(
        static_cast<long long>(library ? nio::fread(block, 3, 5, f) : std::fread(block, 3, 5, f)));
    seen += block;
    record(library ? nio::feof(f) : std::feof(f));
    record(library ? nio::ferror(f) : std::ferror(f));
    record((library ? nio::fgets(line, sizeof line, f) : std::fgets(line, sizeof line, f)) !=
           nullptr);
    if (library)
        nio::clearerr(f);
    else
        std::clearerr(f);
    record(library ? nio::feof(f) : std::feof(f));
    return seen;
}

TEST(stdio, input_from_a_file_is_the_runtimes)
{
    // The three bytes of the last character lie past the fread block: "ine one", one line feed and
    // "second " fill its 15 bytes exactly, since text mode reads CR LF as a single byte. The
    // second fgets then gets that character and its line feed.
    const std::string bytes = "\xCE\xB1\xCE\xB2\xCE\xB3 line one\r\nsecond \xE4\xB8\xAD\r\n";
    EXPECT_EQ(read_all(bytes, true), read_all(bytes, false));
}

// A call with a bad argument and the result it must give. Calls that return a pointer compare it
// with null first, so their failure is the value 0.
struct invalid_case {
    const char* name;
    std::function<long long()> call;
    long long expected;
};

// The results the run-time documents for a null stream, string or buffer
// when its handler lets the call go on: never a crash.
TEST(stdio, null_arguments_give_einval_and_the_error_value)
{
    char buffer[4];
    // The casts on nullptr choose the const char* overload, as puts and fputs also take char8_t
    // text. In the overflow case the size times three does not fit in size_t, so the call must
    // refuse before it reads past the one-letter string.
    const invalid_case cases[] = {
        {"printf", [] { return nio::printf(nullptr); }, -1},
        {"fprintf stream", [] { return nio::fprintf(nullptr, "x"); }, -1},
        {"fprintf format", [] { return nio::fprintf(stdout, nullptr); }, -1},
        {"puts", [] { return nio::puts(static_cast<const char*>(nullptr)); }, EOF},
        {"fputs text", [] { return nio::fputs(static_cast<const char*>(nullptr), stdout); }, EOF},
        {"fputs stream", [] { return nio::fputs("x", nullptr); }, EOF},
        {"fputc", [] { return nio::fputc('x', nullptr); }, EOF},
        {"fwrite data", [] { return static_cast<long long>(nio::fwrite(nullptr, 1, 1, stdout)); },
         0},
        {"fwrite stream", [] { return static_cast<long long>(nio::fwrite("x", 1, 1, nullptr)); },
         0},
        {"fwrite size overflow",
         [] { return static_cast<long long>(nio::fwrite("x", SIZE_MAX / 2, 3, stdout)); }, 0},
        {"fgets buffer", [] { return nio::fgets(nullptr, 4, stdin) != nullptr; }, 0},
        {"fgets size", [&] { return nio::fgets(buffer, 0, stdin) != nullptr; }, 0},
        {"fgets stream", [&] { return nio::fgets(buffer, 4, nullptr) != nullptr; }, 0},
        {"fgetc", [] { return nio::fgetc(nullptr); }, EOF},
        {"setvbuf", [] { return nio::setvbuf(nullptr, nullptr, _IONBF, 0); }, -1},
        {"ungetc", [] { return nio::ungetc('x', nullptr); }, EOF},
        {"fread data", [] { return static_cast<long long>(nio::fread(nullptr, 1, 1, stdin)); }, 0},
        {"fread stream", [&] { return static_cast<long long>(nio::fread(buffer, 1, 1, nullptr)); },
         0},
        {"feof", [] { return nio::feof(nullptr); }, 0},
        {"ferror", [] { return nio::ferror(nullptr); }, 0},
        {"clearerr",
         [] {
             // clearerr returns nothing, so the 0 below only fills the table; errno is the real
             // check. The same holds for feof and ferror, whose 0 is also an ordinary answer.
             nio::clearerr(nullptr);
             return 0;
         },
         0},
    };
    for (const invalid_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset, the EINVAL of the previous case would satisfy the check for this
        // one.
        errno = 0;
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(errno, EINVAL);
    }
}

// A null buffer is acceptable when the size or the count is zero. The result 0 looks the same as
// that of a refused call, so errno staying 0 is what tells the two apart.
TEST(stdio, zero_sized_transfers_do_nothing)
{
    errno = 0;
    EXPECT_EQ(nio::fwrite(nullptr, 0, 1, stdout), 0u);
    EXPECT_EQ(nio::fread(nullptr, 1, 0, stdin), 0u);
    EXPECT_EQ(errno, 0);
}

TEST(stdio, char8_t_text_is_written_as_its_utf8_bytes)
{
    // decltype does not evaluate the call, so this checks the overload and its result type without
    // printing anything.
    static_assert(std::is_same_v<decltype(nio::puts(u8"x")), int>);
    const text_file file;
    EXPECT_GE(nio::fputs(u8"Grüße, 世界\n", file.get()), 0);
    // The literal is split because a hex escape takes as many hex digits as follow: "\x9Fe" would
    // be read as one escape that includes the letter e.
    EXPECT_EQ(file.contents(), "Gr\xC3\xBC\xC3\x9F"
                               "e, \xE4\xB8\x96\xE7\x95\x8C\r\n");
}

// The README's line: 12 bytes of UTF-8 to stdout.
TEST(stdio, readme_printf_returns_the_bytes_written)
{
    // The name takes 7 bytes, as two of its five letters need two bytes each; ": " adds 2, "42"
    // adds 2 and the line feed 1.
    EXPECT_EQ(nio::printf("%s: %d\n", "Grüße", 42), 12);
}

// GetConsoleMode succeeds for console handles and fails for files and pipes, which makes it the
// test; the mode itself is not used. The null check covers a process that has no such standard
// handle.
bool is_console(DWORD which)
{
    DWORD mode = 0;
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

// ctest gives the program pipes; a run from a terminal may not.
TEST(stdio, standard_streams_go_to_a_console_only_when_they_are_one)
{
    EXPECT_EQ(nio::detail::writes_to_console(stdout), is_console(STD_OUTPUT_HANDLE));
    EXPECT_EQ(nio::detail::writes_to_console(stderr), is_console(STD_ERROR_HANDLE));
    // stdin gives false even when it is a console, because the question is about output.
    EXPECT_FALSE(nio::detail::writes_to_console(stdin));
}

} // namespace
