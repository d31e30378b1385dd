// The UTF-8 entry point seen from outside: programs whose unchanged main
// prints what it was given, started as real child processes with wide
// command lines and environments, each built with and without the UTF-8 code
// page manifest.
#include <quarn/narrowio.hpp>

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace nio = quarn::narrowio;

namespace {

// A C and a C++ program, each without and with the manifest; all must lie in the test program's
// own folder.
const wchar_t* const programs[] = {
    L"main_c_plain.exe",
    L"main_c_utf8_code_page.exe",
    L"main_cpp_plain.exe",
    L"main_cpp_utf8_code_page.exe",
};

std::wstring beside_me(const wchar_t* name)
{
    std::wstring path(MAX_PATH, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
    path.erase(path.find_last_of(L'\\') + 1);
    return path + name;
}

// An exit code with all bits set and no lines stands for a child that could not be started.
struct child_result {
    DWORD exit_code;
    std::vector<std::string> lines; // what it printed, one entry per line
};

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The file is read as binary, so the carriage return of each line end is still there.
        // Empty lines are kept, because an empty argument prints as one: "prog\r\n\r\nx\r\n" gives
        // "prog", "" and "x".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Starts `program` with exactly `command_line`, its standard output in a file.
child_result run_child(const wchar_t* program, const std::wstring& command_line)
{
    // One name for every run, emptied each time by CREATE_ALWAYS, so two children must not run at
    // once in the same folder.
    const wchar_t* output_name = L"main_output.txt";
    // The handle must be inheritable, or the child could not write to it.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE output = ::CreateFileW(output_name, GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE)
        return {~DWORD{0}, {}};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    // Errors go into the same file, so a message on either stream ends up in the result's lines.
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line it is given, so it gets a copy that can be
    // changed.
    std::wstring line = command_line;
    const std::wstring path = beside_me(program);
    // The program is named by its path, which leaves the command line free: its first word becomes
    // argv[0] whatever it is. The null environment hands down this process's own variables, which
    // the environment test relies on.
    const BOOL started = ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &process);
    ::CloseHandle(output);
    if (!started)
        return {~DWORD{0}, {}};
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // Read only after the child has ended, when its output is complete.
    std::ifstream in(output_name, std::ios::binary);
    return {code, split_lines({std::istreambuf_iterator<char>(in), {}})};
}

// U+FFFD in UTF-8, expected in place of each lone surrogate.
const std::string replacement = "\xEF\xBF\xBD";

} // namespace

TEST(utf8_main, arguments_arrive_as_the_utf8_of_what_was_passed)
{
    std::wstring long_argument;
    std::string long_expected;
    // Each round adds two characters that take three UTF-16 units and seven bytes of UTF-8. The
    // whole argument is 2,000 characters, 3,000 units and 7,000 bytes, so a buffer sized by
    // characters or units would be too small.
    for (int i = 0; i < 1000; ++i) {
        long_argument += L"\U0001F600\u540D";
        long_expected += "\xF0\x9F\x98\x80\xE5\x90\x8D";
    }
    struct case_ {
        const char* what;
        std::wstring line;
        std::vector<std::string> expected;
    };
    const case_ cases[] = {
        {"no arguments", L"prog", {"prog"}},
        {"Greek, CJK, emoji, quoted and empty",
         L"\u03C0\u03C1\u03CC\u03B3 \u03B1\u03BB\u03C6\u03B1 \"\u540D\u524D \U0001F600\" \"\" x",
         {"\xCF\x80\xCF\x81\xCF\x8C\xCE\xB3", "\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1",
          "\xE5\x90\x8D\xE5\x89\x8D \xF0\x9F\x98\x80", "", "x"}},
        {"ill-formed: a lone low surrogate, a high one at the end",
         std::wstring(L"prog a") + L'\xDC00' + L"b c" + L'\xD83D',
         {"prog", "a" + replacement + "b", "c" + replacement}},
        {"2,000 characters", L"prog " + long_argument, {"prog", long_expected}},
    };
    for (const wchar_t* program : programs) {
        for (const case_& c : cases) {
            SCOPED_TRACE(nio::narrow(program) + ": " + c.what);
            const child_result result = run_child(program, c.line);
            // The C++ programs exit with 3 when a change to argv[0] shows in nio::arguments(), so
            // this checks that too.
            EXPECT_EQ(result.exit_code, 0u);
            std::vector<std::string> arguments = result.lines;
            // The C++ programs print "--" and their variables after the arguments. The C programs
            // print no such line; the search then gives the end and nothing is erased.
            arguments.erase(std::find(arguments.begin(), arguments.end(), "--"), arguments.end());
            EXPECT_EQ(arguments, c.expected);
        }
    }
}

TEST(utf8_main, the_environment_of_a_three_argument_main_is_utf8)
{
    const std::wstring bad_value = std::wstring(L"x") + L'\xDC00' + L"y";
    ::SetEnvironmentVariableW(L"QT_MAIN_GREEK",
                              L"\u03BA\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1");
    ::SetEnvironmentVariableW(L"QT_MAIN_\u540D", L"\U0001F600");
    ::SetEnvironmentVariableW(L"QT_MAIN_BAD", bad_value.c_str());
    // Only the C++ programs have a main that takes the environment.
    for (const wchar_t* program : {L"main_cpp_plain.exe", L"main_cpp_utf8_code_page.exe"}) {
        SCOPED_TRACE(nio::narrow(program));
        const child_result result = run_child(program, L"prog");
        EXPECT_EQ(result.exit_code, 0u);
        const auto separator = std::find(result.lines.begin(), result.lines.end(), "--");
        // Must stop the test here, since the next line steps past the separator.
        ASSERT_NE(separator, result.lines.end());
        std::vector<std::string> variables(separator + 1, result.lines.end());
        // The order of the environment is not part of the check. Sorted by bytes, BAD comes before
        // GREEK, and the name that starts with the byte E5 comes last.
        std::sort(variables.begin(), variables.end());
        const std::vector<std::string> expected = {
            "QT_MAIN_BAD=x" + replacement + "y",
            "QT_MAIN_GREEK=\xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1",
            "QT_MAIN_\xE5\x90\x8D=\xF0\x9F\x98\x80",
        };
        EXPECT_EQ(variables, expected);
    }
    // Removes the variables again, so that children started by later tests do not inherit them.
    for (const wchar_t* name : {L"QT_MAIN_GREEK", L"QT_MAIN_\u540D", L"QT_MAIN_BAD"})
        ::SetEnvironmentVariableW(name, nullptr);
}

// Memory that runs out inside quarn_narrowio.dll before main ends the program
// with the documented message and EXIT_FAILURE, not in std::terminate.
TEST(utf8_main, memory_spent_before_main_ends_with_the_message)
{
    const child_result result =
        run_child(L"main_out_of_memory.exe", L"prog \u03B1\u03BB\u03C6\u03B1 \u540D\u524D");
    // An exit code of 2 would mean that the program found no import to redirect, and 0 that its
    // main ran.
    EXPECT_EQ(result.exit_code, DWORD{EXIT_FAILURE});
    // Comparing all lines also shows that nothing else was printed, such as the "main ran" of its
    // main.
    EXPECT_EQ(result.lines,
              std::vector<std::string>{"not enough memory for the arguments of main"});
}
