// Runs the console buffers on the real standard handles; the test driver puts
// them on a terminal. "write" shows text in three scripts; "read <file>"
// prompts for lines and writes the hex of each line's bytes, as the program
// receives them, into the file (a long line would wrap on the terminal).
#include <quarn/narrowio.hpp>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

namespace nd = quarn::narrowio::detail;

namespace {

const char greek[] = u8"Καλημέρα κόσμε, ελληνικά γράμματα\n";
const char cjk[] = u8"日本語の文字と中文字符\n";
const char accented[] = u8"café crème, naïve façade, Ærø, Łódź\n";

bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

int write_text(std::ostream& out)
{
    out << greek << std::flush;
    // One byte per flush: every sequence is cut and finished by a later one.
    for (const char* p = cjk; *p != '\0'; ++p)
        out << *p << std::flush;
    // Enough text unflushed for several deliveries, each cut where it falls.
    for (int i = 0; i < 40; ++i)
        out << i << ' ' << accented;
    out << std::flush;
    return out.good() ? 0 : 1;
}

// A buffer leaves its handle open: a second one on the same handle still
// reaches the console after the first is gone.
int write_then_write_again(HANDLE output)
{
    {
        nd::console_output_buffer buffer(output);
        std::ostream out(&buffer);
        if (write_text(out) != 0)
            return 1;
    }
    nd::console_output_buffer buffer(output);
    std::ostream out(&buffer);
    out << "still open\n" << std::flush;
    return out.good() ? 0 : 1;
}

std::string hex_of(const std::string& bytes)
{
    std::string hex;
    for (const char c : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        hex += hex.empty() ? "" : " ";
        hex += digits;
    }
    return hex;
}

int echo_lines(std::ostream& out, std::istream& in, const char* report_path)
{
    std::FILE* report = std::fopen(report_path, "w");
    if (report == nullptr)
        return 3;
    for (;;) {
        out << "> " << std::flush;
        std::string line;
        char c;
        while (in.get(c)) {
            line += c;
            if (c == '\n')
                break;
        }
        if (line.empty())
            break;
        std::fprintf(report, "[%s]\n", hex_of(line).c_str());
    }
    out << "end\n" << std::flush;
    return std::fclose(report) == 0 ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (argc < 2 || !is_console(output) || !is_console(input)) {
        std::fputs("needs a mode and a console on standard input and output\n", stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "write") == 0)
        return write_then_write_again(output);
    nd::console_output_buffer output_buffer(output);
    std::ostream out(&output_buffer);
    if (argc != 3)
        return 2;
    nd::console_input_buffer input_buffer(input);
    std::istream in(&input_buffer);
    return echo_lines(out, in, argv[2]);
}
