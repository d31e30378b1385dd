// A program built by clang for the MinGW target over MinGW's headers and
// libstdc++, as a clang user builds one: every public header of quarn in one
// file, its C++ interface used across the DLL boundary, and its throws
// recorded by quarn_throwsnap and resolved from the DWARF clang writes.
#include <quarn/narrowio.h>
#include <quarn/narrowio.hpp>
#include <quarn/narrowio/config.hpp>
#include <quarn/narrowio/dirent.h>
#include <quarn/throwsnap.h>
#include <quarn/throwsnap_format.hpp>
#include <quarn/tracesym.h>
#include <quarn/tracesym.hpp>

#include <windows.h>

#include <cstdio>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace nio = quarn::narrowio;

namespace {

// Failed checks add up here and the tests run on; main turns the total into the exit code.
int failures = 0;

void check(bool condition, const char* what, int line)
{
    if (!condition) {
        std::fprintf(stderr, "clang_mingw_test.cpp:%d: failed: %s\n", line, what);
        ++failures;
    }
}
// A macro, so that the text of the condition and the line of the caller reach check.
#define CHECK(condition) check((condition), #condition, __LINE__)

bool ends_with(const std::string& text, const std::string& end)
{
    // The sizes are compared first: for a shorter text the subtraction would wrap round and
    // compare would throw std::out_of_range.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int leaf_throw_line = 0;

// Kept out of line so that the throw has a stack frame of this function's own to be found by name.
__attribute__((noinline)) void throw_from_leaf(const char* what)
{
    // The throw must stay on the very next line, or the recorded number no longer matches the one
    // resolved from the debug data.
    leaf_throw_line = __LINE__ + 1;
    throw std::runtime_error(what);
}

bool has_frame(const quarn::tracesym::stacktrace& trace, const char* function, int line)
{
    // One entry has to match in all three respects. The function is searched for within the
    // description, and the file is compared by its ending, so a leading folder path does not
    // matter.
    for (const quarn::tracesym::stacktrace_entry& entry : trace)
        if (entry.description().find(function) != std::string::npos &&
            ends_with(entry.source_file(), "clang_mingw_test.cpp") &&
            entry.source_line() == static_cast<unsigned>(line))
            return true;
    return false;
}

// A folder with a Greek name under the system's temporary folder, with a file
// of a Chinese name written through quarn's streams and listed back, removed
// whatever happens.
void files_and_folders_take_utf8_names()
{
    const char* const temp = nio::getenv("TEMP");
    const std::string base = temp != nullptr ? temp : ".";
    // The process id keeps runs at the same time out of each other's folder.
    const std::string folder = base + "\\clang φάκελος " + std::to_string(GetCurrentProcessId());
    CHECK(nio::mkdir(folder.c_str()) == 0);
    const std::string file = folder + "\\文件.txt";
    {
        // The inner block closes the stream, so the text has reached the file before it is opened
        // for reading.
        nio::ofstream out(file);
        out << "Καλημέρα\n";
        CHECK(out.good());
    }
    {
        nio::ifstream in(file);
        std::string line;
        CHECK(std::getline(in, line) && line == "Καλημέρα");
    }
    if (FILE* const in = quarn_fopen(file.c_str(), "rb")) {
        // Read in binary, the line shows the CR LF that the text-mode stream wrote for its
        // newline: 16 bytes of Greek and 2 for the line end, well within 32.
        char bytes[32] = {};
        CHECK(std::fgets(bytes, sizeof bytes, in) != nullptr &&
              std::string(bytes) == "Καλημέρα\r\n");
        std::fclose(in);
    } else {
        // A negated string literal is false, so this counts a failure and prints the string as its
        // message.
        CHECK(!"quarn_fopen opens the file");
    }
    std::vector<std::string> names;
    if (nio::DIR* const listing = nio::opendir(folder.c_str())) {
        while (const nio::dirent* const entry = nio::readdir(listing))
            names.emplace_back(entry->d_name);
        nio::closedir(listing);
    }
    // The three are the file and the two dot entries, with the file accepted first or last. The
    // size is tested first, which keeps both indexes in range.
    CHECK(names.size() == 3 && (names[0] == "文件.txt" || names[2] == "文件.txt"));
    // The file goes first, as rmdir takes only an empty folder.
    CHECK(nio::remove(file.c_str()) == 0);
    CHECK(nio::rmdir(folder.c_str()) == 0);
}

void the_environment_arguments_and_module_path_are_utf8()
{
    // Clang encodes plain literals in UTF-8, so they need no u8 prefix here.
    CHECK(nio::setenv("QUARN_CLANG_ΤΕΣΤ", "τιμή 値", 1) == 0);
    const char* const value = nio::getenv("QUARN_CLANG_ΤΕΣΤ");
    CHECK(value != nullptr && std::string(value) == "τιμή 値");
    CHECK(nio::unsetenv("QUARN_CLANG_ΤΕΣΤ") == 0);
    CHECK(!nio::arguments().empty() && nio::argc() == static_cast<int>(nio::arguments().size()));
    CHECK(ends_with(nio::executable_path(), "clang_mingw_test.exe"));
    // The byte FF occurs nowhere in well-formed UTF-8.
    CHECK(nio::is_well_formed("café") && !nio::is_well_formed("\xff"));
}

void a_handler_finds_its_throw_resolved_to_file_and_line()
{
    try {
        throw_from_leaf("clang");
    } catch (const std::exception&) {
        // Asked for inside the handler, while the exception is still the current one.
        const void* const dump = quarn_stacktrace_impl_current_exception_stacktrace();
        CHECK(dump != nullptr);
        CHECK(has_frame(quarn::tracesym::stacktrace::from_current_exception(), "throw_from_leaf",
                        leaf_throw_line));
        std::ostringstream printed;
        quarn::tracesym::print_current_exception(printed, quarn::tracesym::frames::all);
        // rfind from position 0 can match only at the start, so this tests that the output begins
        // with the exception's type and message.
        CHECK(printed.str().rfind("std::runtime_error: clang\n", 0) == 0);
        bool in_program = false;
        // The raw dump names frames by module and offset; one frame within this program is enough.
        for (const std::string& line : quarn::stacktrace::format_frame_dump(dump))
            in_program = in_program || line.rfind("clang_mingw_test.exe+0x", 0) == 0;
        CHECK(in_program);
    }
}

} // namespace

int main()
{
    files_and_folders_take_utf8_names();
    the_environment_arguments_and_module_path_are_utf8();
    a_handler_finds_its_throw_resolved_to_file_and_line();
    // The console streams, on whatever standard output is.
    nio::cout << "console: Καλημέρα 世界\n";
    // Flushed before puts, which writes through another stream, so the two lines keep their order.
    nio::cout.flush();
    if (failures == 0)
        std::puts("every check passed");
    return failures == 0 ? 0 : 1;
}
