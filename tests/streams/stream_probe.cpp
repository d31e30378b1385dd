// One program for every end-to-end case of the standard stream objects; the
// first argument picks what it does, the test driver picks its handles.
#include <quarn/narrowio.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace nio = quarn::narrowio;

namespace {

// A console buffer is written and read through its lock.
const char* buffer_name(const std::streambuf* buffer)
{
    const auto* out = dynamic_cast<const nio::detail::locked_output_buffer*>(buffer);
    const auto* in = dynamic_cast<const nio::detail::locked_input_buffer*>(buffer);
    if ((out != nullptr &&
         dynamic_cast<nio::detail::console_output_buffer_base*>(&out->target()) != nullptr) ||
        (in != nullptr &&
         dynamic_cast<nio::detail::console_input_buffer_base*>(&in->target()) != nullptr)) {
        return "console";
    }
    if (buffer == std::cout.rdbuf()) {
        return "std::cout";
    }
    if (buffer == std::cerr.rdbuf()) {
        return "std::cerr";
    }
    if (buffer == std::cin.rdbuf()) {
        return "std::cin";
    }
    return "other";
}

// Where each object reads or writes, in a file, as the standard handles may
// all be taken by the case.
void write_report(const char* path)
{
    std::ofstream report(path);
    report << "cout " << buffer_name(nio::cout.rdbuf()) << '\n'
           << "cin " << buffer_name(nio::cin.rdbuf()) << '\n'
           << "cerr " << buffer_name(nio::cerr.rdbuf()) << '\n'
           << "clog " << buffer_name(nio::clog.rdbuf()) << '\n'
           << "cerr and clog share " << (nio::cerr.rdbuf() == nio::clog.rdbuf()) << '\n';
}

// Text in three scripts on every output object; cout adds bytes that are not
// UTF-8 (a lone 0xFF, 0xFE, and a surrogate encoded as three bytes).
int write_text(const char* report)
{
    write_report(report);
    nio::cout << "cout: \xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 "
                 "\xE4\xB8\x96\xE7\x95\x8C caf\xC3\xA9\n"
              << "bad: \xFF\xFE \xED\xA0\x80 end\n"
              << std::flush;
    nio::cerr << "cerr: \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xE6\x97\xA5\xE6\x9C\xAC "
                 "na\xC3\xAFve\n";
    nio::clog << "clog: \xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 \xE4\xB8\xAD\xE6\x96\x87 "
                 "r\xC3\xA9sum\xC3\xA9\n"
              << std::flush;
    return 0;
}

// Nothing flushed by hand: the ties, cerr's unit buffering and the order of
// the flushes at unload decide what the console shows when.
int write_unflushed()
{
    nio::cout << "1";
    nio::clog << "2";
    nio::cerr << "3";
    nio::cout << "4";
    nio::clog << "5";
    return 0;
}

// The program ends with a sequence cut short in cout's buffer.
int write_cut()
{
    nio::cout << "cut \xE2\x82";
    return 0;
}

// Each line read is shown back with its bytes in hex; the prompt is never
// flushed by hand, so it shows only if the read flushes cout first.
int echo_lines()
{
    std::string line;
    for (;;) {
        nio::cout << "> ";
        if (!std::getline(nio::cin, line)) {
            break;
        }
        nio::cout << "[" << line << "]";
        for (const char c : line) {
            char hex[4];
            std::snprintf(hex, sizeof(hex), " %02x", static_cast<unsigned char>(c));
            nio::cout << hex;
        }
        nio::cout << '\n';
    }
    nio::cout << "end\n";
    return 0;
}

// About 100 KB to cout, never flushed: the last of it is still in cout's
// buffer when main returns.
int write_much()
{
    for (int i = 0; i < 2000; ++i) {
        nio::cout << "line " << i
                  << " \xCE\xB1\xCE\xB2\xCE\xB3 \xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9 "
                  << "........................\n";
    }
    return 0;
}

// Eight threads write numbered lines to cout at once, one << each, never
// flushed by hand: every line must arrive once and whole.
int write_from_threads()
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 400; ++i) {
                const std::string line = "thread " + std::to_string(t) + " line " +
                                         std::to_string(i) +
                                         " \xCE\xB1\xCE\xB2\xCE\xB3 \xE4\xB8\xAD\xE6\x96\x87 "
                                         "caf\xC3\xA9 ....................\n";
                nio::cout << line;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    nio::cout << "done\n";
    return 0;
}

// Run without standard handles: every object must still take output and
// fail a read quietly.
int use_all(const char* report)
{
    write_report(report);
    nio::cout << "cout text\n" << std::flush;
    nio::cerr << "cerr text\n";
    nio::clog << "clog text\n" << std::flush;
    std::string line;
    const bool read = static_cast<bool>(std::getline(nio::cin, line));
    std::ofstream(report, std::ios::app) << "cin read " << read << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const char* report = argc > 2 ? argv[2] : "report.txt";
    if (mode == "text") {
        return write_text(report);
    }
    if (mode == "unflushed") {
        return write_unflushed();
    }
    if (mode == "cut") {
        return write_cut();
    }
    if (mode == "echo") {
        return echo_lines();
    }
    if (mode == "threads") {
        return write_from_threads();
    }
    if (mode == "much") {
        return write_much();
    }
    if (mode == "all") {
        return use_all(report);
    }
    std::fputs("usage: stream_probe text|unflushed|cut|echo|threads|much|all [report]\n", stderr);
    return 2;
}
