// One program for every end-to-end case of the library's C stdio; the first
// argument picks what it does, the test driver picks its handles. Results
// that the screen cannot show go to a report file.
#include <quarn/narrowio.h>
#include <quarn/narrowio.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <io.h>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace nio = quarn::narrowio;

namespace {

// The same calls through the library or straight through the run-time, so
// that a redirected run of each can be compared byte for byte.
struct through_library {
    template <typename... Args> static int printf(const char* format, Args... args)
    {
        return nio::printf(format, args...);
    }
    template <typename... Args>
    static int fprintf(std::FILE* stream, const char* format, Args... args)
    {
        return nio::fprintf(stream, format, args...);
    }
    static int puts(const char* text) { return nio::puts(text); }
    static int fputs(const char* text, std::FILE* stream) { return nio::fputs(text, stream); }
    static int fputc(int c, std::FILE* stream) { return nio::fputc(c, stream); }
    static int putc(int c, std::FILE* stream) { return nio::putc(c, stream); }
    static int putchar(int c) { return nio::putchar(c); }
    static std::size_t fwrite(const void* data, std::size_t size, std::size_t count,
                              std::FILE* stream)
    {
        return nio::fwrite(data, size, count, stream);
    }
    static int fflush(std::FILE* stream) { return nio::fflush(stream); }
    static std::ostream& cout() { return nio::cout; }
    static std::ostream& clog() { return nio::clog; }
};

struct through_runtime {
    template <typename... Args> static int printf(const char* format, Args... args)
    {
        return std::printf(format, args...);
    }
    template <typename... Args>
    static int fprintf(std::FILE* stream, const char* format, Args... args)
    {
        return std::fprintf(stream, format, args...);
    }
    static int puts(const char* text) { return std::puts(text); }
    static int fputs(const char* text, std::FILE* stream) { return std::fputs(text, stream); }
    static int fputc(int c, std::FILE* stream) { return std::fputc(c, stream); }
    static int putc(int c, std::FILE* stream) { return std::putc(c, stream); }
    static int putchar(int c) { return std::putchar(c); }
    static std::size_t fwrite(const void* data, std::size_t size, std::size_t count,
                              std::FILE* stream)
    {
        return std::fwrite(data, size, count, stream);
    }
    static int fflush(std::FILE* stream) { return std::fflush(stream); }
    static std::ostream& cout() { return std::cout; }
    static std::ostream& clog() { return std::clog; }
};

// Fifty numbered lines of Greek, CJK and accented text: more than the
// library formats on the stack.
std::string long_text()
{
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += "long " + std::to_string(i) +
                " \xCE\xB1\xCE\xB2\xCE\xB3 \xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9t\xC3\xA9\n";
    return text;
}

// Every output call, with the order and split-character cases; the return
// values go to the report.
template <typename Io> int write_all(const char* report_path)
{
    std::vector<long long> results;
    results.push_back(Io::printf("printf: %s %d %5.2f %% %c|\n",
                                 "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1",
                                 42, 3.14159, 'x'));
    results.push_back(Io::puts("puts: \xE6\xBC\xA2\xE5\xAD\x97 \xE3\x81\x8B\xE3\x81\xAA "
                               "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"));
    results.push_back(Io::fputs("fputs: caf\xC3\xA9 na\xC3\xAFve \xC3\x98rsted\n", stdout));
    const char written[] = "fwrite: \xFF\xFE bad, \xC5\x81\xC3\xB3\xC5\xBA ok\n";
    results.push_back(static_cast<long long>(Io::fwrite(written, 1, sizeof written - 1, stdout)));
    results.push_back(Io::fputc('f', stdout));
    results.push_back(Io::putc('c', stdout));
    results.push_back(Io::putchar(':'));
    // One character, a byte per call.
    for (const char c : std::string("\xE4\xB8\xAD\n"))
        results.push_back(Io::putchar(static_cast<unsigned char>(c)));
    results.push_back(Io::printf("a"));
    Io::cout() << "b";
    results.push_back(Io::printf("c\n"));
    // An é whose first byte goes through stdio and second through cout.
    results.push_back(Io::fputs("split: \xC3", stdout));
    Io::cout() << "\xA9\n" << std::flush;
    const std::string text = long_text();
    results.push_back(Io::printf("%s", text.c_str()));
    // cerr is tied to cout: stderr output first delivers cout's.
    Io::cout() << "x";
    results.push_back(Io::fprintf(stderr, "y stderr: \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 %s\n",
                                  "\xE6\x97\xA5\xE6\x9C\xAC"));
    // clog is tied to nothing: only the flush puts cout's "q" before its "r".
    Io::cout() << "q";
    results.push_back(Io::fflush(nullptr));
    Io::clog() << "r\n" << std::flush;
    results.push_back(Io::fflush(stdout));
    std::ofstream report(report_path);
    for (const long long r : results)
        report << r << '\n';
    return 0;
}

std::string hex(const std::string& bytes)
{
    std::string out;
    for (const char c : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, " %02x", static_cast<unsigned char>(c));
        out += digits;
    }
    return out;
}

// A line read, without its line feed, and all its bytes in hex.
void show(const char* how, const char* line)
{
    const std::string bytes = line != nullptr ? line : "(null)";
    const std::string text = bytes.substr(0, bytes.find('\n'));
    nio::printf("%s [%s]%s\n", how, text.c_str(), hex(bytes).c_str());
}

// Typed lines read by each reading call in turn, and by cin between them;
// every prompt is written without a newline and must show before the read.
int read_lines()
{
    char buffer[256];
    nio::printf("1> ");
    show("fgets", nio::fgets(buffer, sizeof buffer, stdin));
    nio::printf("2> ");
    std::string line;
    std::getline(nio::cin, line);
    show("getline", line.c_str());
    nio::printf("3> ");
    // A buffer of 5 takes the line 4 bytes at a time.
    line.clear();
    while (nio::fgets(buffer, 5, stdin) != nullptr) {
        line += "(" + std::string(buffer) + ")";
        if (std::strchr(buffer, '\n') != nullptr)
            break;
    }
    show("fgets by 4", line.c_str());
    nio::cout << "4> ";
    show("cout prompt, fgets", nio::fgets(buffer, sizeof buffer, stdin));
    nio::printf("5> ");
    line.clear();
    for (int c = nio::getchar(); c != EOF && c != '\n'; c = nio::getchar())
        line += static_cast<char>(c);
    show("getchar", line.c_str());
    nio::printf("6> ");
    const int first = nio::getc(stdin);
    const int pushed = nio::ungetc('Q', stdin);
    show(("ungetc " + std::to_string(first) + " " + static_cast<char>(pushed)).c_str(),
         nio::fgets(buffer, sizeof buffer, stdin));
    nio::printf("7> ");
    char block[8] = {};
    const std::size_t got = nio::fread(block, 1, 7, stdin);
    show(("fread " + std::to_string(got)).c_str(), block);
    nio::printf("eof> ");
    const char* at_end = nio::fgets(buffer, sizeof buffer, stdin);
    nio::printf("fgets at end: null %d feof %d ferror %d std::feof %d\n", at_end == nullptr,
                nio::feof(stdin) != 0, nio::ferror(stdin) != 0, std::feof(stdin) != 0);
    nio::clearerr(stdin);
    nio::printf("cleared: feof %d\n", nio::feof(stdin) != 0);
    nio::printf("8> ");
    show("fgets after end", nio::fgets(buffer, sizeof buffer, stdin));
    return 0;
}

// Lines from several threads at once: each call's line arrives whole.
int write_from_threads()
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 40; ++i) {
                if (i % 2 == 0)
                    nio::printf(
                        "thread %d line %02d \xCE\xB1\xCE\xB2\xCE\xB3 \xE4\xB8\xAD\xE6\x96\x87 "
                        "..........................\n",
                        t, i);
                else
                    nio::fprintf(stdout,
                                 "thread %d line %02d \xC3\xA9\xC3\xA8\xC3\xAA \xE6\x97\xA5 "
                                 "..........................\n",
                                 t, i);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return 0;
}

// One thread writes numbered lines to stdout while another writes to stderr,
// both on one console: every line must arrive once and whole.
int write_two_streams()
{
    const auto writer = [](std::FILE* stream, const char* name) {
        return [stream, name] {
            for (int i = 0; i < 500; ++i) {
                char line[96];
                std::snprintf(line, sizeof line,
                              "%s %03d \xCE\xB1\xCE\xB2\xCE\xB3 \xE4\xB8\xAD\xE6\x96\x87 "
                              "....................\n",
                              name, i);
                nio::fputs(line, stream);
            }
        };
    };
    std::thread out(writer(stdout, "stdout"));
    std::thread err(writer(stderr, "stderr"));
    out.join();
    err.join();
    nio::puts("done");
    return 0;
}

// Two threads read stdin with std::getline(nio::cin) and two with
// nio::fgets, five lines each, all at once; what each read goes to the
// report, one piece a line.
int read_from_threads(const char* report_path)
{
    std::vector<std::string> pieces[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &pieces] {
            for (int i = 0; i < 5; ++i) {
                std::string line;
                if (t % 2 == 0) {
                    std::getline(nio::cin, line);
                } else {
                    char buffer[64];
                    if (nio::fgets(buffer, sizeof buffer, stdin) != nullptr)
                        line.assign(buffer, std::strcspn(buffer, "\n"));
                }
                pieces[t].push_back(line);
            }
        });
    }
    nio::printf("ready> ");
    for (std::thread& thread : threads)
        thread.join();
    std::ofstream report(report_path, std::ios::binary);
    for (const auto& read : pieces)
        for (const std::string& piece : read)
            report << piece << '\n';
    return 0;
}

BOOL WINAPI keep_running(DWORD event)
{
    return event == CTRL_C_EVENT ? TRUE : FALSE;
}

// Ctrl+C pressed during a read, with a handler that keeps the program
// running: the read goes on, and the line typed next arrives.
int read_through_ctrl_c()
{
    SetConsoleCtrlHandler(keep_running, TRUE);
    nio::cout << "1> ";
    std::string line;
    const bool got = static_cast<bool>(std::getline(nio::cin, line));
    nio::printf("getline %d:%s\n", got, hex(line).c_str());
    nio::printf("2> ");
    // The line may hold a null byte, so its end is found by its line feed.
    char buffer[256];
    std::memset(buffer, 0, sizeof buffer);
    const bool read = nio::fgets(buffer, sizeof buffer, stdin) != nullptr;
    const char* const end = static_cast<const char*>(std::memchr(buffer, '\n', sizeof buffer));
    const std::string bytes(buffer,
                            end != nullptr ? static_cast<std::size_t>(end + 1 - buffer) : 0);
    nio::printf("fgets %d:%s\n", read, hex(bytes).c_str());
    return 0;
}

// Each setvbuf mode on a console, against text written straight to the
// console: held text shows after it, delivered text before it.
int follow_setvbuf(const char* report_path)
{
    const auto direct = [](const wchar_t* text) {
        DWORD written = 0;
        WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(wcslen(text)),
                      &written, nullptr);
    };
    std::ofstream report(report_path);
    report << nio::setvbuf(stdout, nullptr, _IOLBF, 512) << '\n';
    nio::printf("line: held ");
    direct(L"<1>");
    nio::printf("until here\n");
    direct(L"<2>");
    nio::fputs("flushed", stdout);
    nio::fflush(stdout);
    direct(L"<3>\n");
    report << nio::setvbuf(stdout, nullptr, _IOFBF, 16) << '\n';
    nio::printf("full: ");
    nio::puts("short");
    direct(L"<4>");
    nio::printf("until 16 bytes|");
    direct(L"<5>");
    nio::fputs("cout ", stdout);
    nio::cout << "flushes" << std::flush;
    direct(L"<6>\n");
    report << nio::setvbuf(stdout, nullptr, _IONBF, 0) << '\n';
    nio::printf("none: at once");
    direct(L"<7>\n");
    // A mode the run-time refuses changes nothing: calls still deliver.
    report << (nio::setvbuf(stdout, nullptr, 12345, 16) != 0) << '\n';
    nio::printf("still at once");
    direct(L"<8>\n");
    report << quarn_setvbuf(stderr, nullptr, _IOFBF, 64) << '\n';
    nio::fputs("stderr: held to the end\n", stderr);
    direct(L"<9>\n");
    return 0;
}

// stdout moved by freopen while the program runs: to a file (bytes pass
// unchanged), to the null device (which takes over the console's handle
// value), then back to the console opened for writing only.
int reopen(const char* report_path)
{
    std::ofstream report(report_path);
    report << nio::printf("console: \xCE\xB1\xCE\xB2\xCE\xB3\n") << '\n';
    std::freopen("reopened.txt", "w", stdout);
    report << nio::printf("file: \xCE\xB1\xCE\xB2\xCE\xB3 %d\n", 1) << '\n';
    std::freopen("NUL", "w", stdout);
    report << nio::printf("null: \xCE\xB1\xCE\xB2\xCE\xB3\n") << ' ' << nio::ferror(stdout) << '\n';
    std::freopen("CONOUT$", "w", stdout);
    report << nio::puts("console again: \xE4\xB8\xAD\xE6\x96\x87") << '\n';
    // Behind the library's back, so its next console write fails.
    CloseHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
    errno = 0;
    const int failed = nio::printf("closed \xCE\xB1\n");
    report << failed << ' ' << (nio::ferror(stdout) != 0) << ' ' << (errno == EBADF) << '\n';
    nio::clearerr(stdout);
    report << nio::ferror(stdout) << '\n';
    return 0;
}

// Started with stdout in a pipe: a console handle put behind it by _dup2,
// then by freopen, is found, and what is left on it at exit is shown.
int onto_console()
{
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(console), _O_WRONLY | _O_TEXT);
    nio::printf("pipe: \xCE\xB1\xCE\xB2\xCE\xB3\n");
    nio::fflush(stdout);
    _dup2(fd, 1);
    nio::printf("dup2: \xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 %d\n", 2);
    std::freopen("CONOUT$", "w", stdout);
    nio::puts("freopen: \xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9");
    // Left cut at exit, in the buffer the library made for this console.
    nio::printf("cut \xE2\x82");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const char* report = argc > 2 ? argv[2] : "report.txt";
    if (mode == "write")
        return write_all<through_library>(report);
    if (mode == "reference")
        return write_all<through_runtime>(report);
    if (mode == "read")
        return read_lines();
    if (mode == "threads")
        return write_from_threads();
    if (mode == "two-streams")
        return write_two_streams();
    if (mode == "read-threads")
        return read_from_threads(report);
    if (mode == "ctrl-c")
        return read_through_ctrl_c();
    if (mode == "setvbuf")
        return follow_setvbuf(report);
    if (mode == "reopen")
        return reopen(report);
    if (mode == "onto-console")
        return onto_console();
    std::fputs(
        "usage: stdio_probe write|reference|read|threads|two-streams|read-threads|ctrl-c|setvbuf|"
        "reopen|onto-console [report]\n",
        stderr);
    return 2;
}
