/*
 * Checks how the library splits a command line into UTF-8 arguments and how its pipes carry UTF-8
 * names and bytes. The split cases start edges_child.exe with an exact wide command line and name
 * a report file in an environment variable; the child writes its run-time's split there and exits
 * with 0 when the library agreed. The pipe tests start the same child through nio::popen, once to
 * read from it and once to write to it. The child has to lie in the test executable's folder, and
 * the cases share one report name, so they run one after another.
 */
#include <quarn/narrowio.hpp>

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace nio = quarn::narrowio;

namespace {

const std::string greek = "\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1"; // alpha lambda phi alpha
const std::string cjk = "\xE5\x90\x8D\xE5\x89\x8D";           // two CJK ideographs
const std::string emoji = "\xF0\x9F\x98\x80";                 // U+1F600, two units

std::wstring child_path()
{
    std::wstring path(MAX_PATH, L'\0');
    // The call returns the units it wrote without the terminator, so the resize drops the zero
    // padding behind the path.
    path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
    // Keeps the last backslash: "C:\t\edges_tests.exe" becomes "C:\t\", ready for the child's
    // name.
    path.erase(path.find_last_of(L'\\') + 1);
    return path + L"edges_child.exe";
}

std::string read_file(const wchar_t* name)
{
    // A file that cannot be opened reads as an empty string, because the iterator then equals the
    // end at once.
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct child_result {
    DWORD exit_code;
    std::string reference; // the run-time's arguments, one per line
};

// Starts the child with exactly `command_line`; it reports how its run-time
// split it and whether nio::arguments() agreed.
child_result run_child(const std::wstring& command_line)
{
    // The old report goes first, so a child that fails before writing leaves an empty reference,
    // not the previous case's lines.
    const wchar_t* report = L"arguments_report.txt";
    ::DeleteFileW(report);
    ::SetEnvironmentVariableW(L"QT_ARGUMENTS_REPORT", report);
    // CreateProcessW may write into the command line it is given, so it gets a copy it can change.
    std::wstring line = command_line;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const std::wstring program = child_path();
    // The program is passed apart from the line, so a case may begin with "prog" though no such
    // file exists. The null environment hands the child a copy of this process's block, which is
    // why the report variable is removed only after this call.
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                                          nullptr, nullptr, &startup, &process);
    ::SetEnvironmentVariableW(L"QT_ARGUMENTS_REPORT", nullptr);
    // The largest DWORD stands for a failed start; the caller expects 0, so the case fails.
    if (!started)
        return {~DWORD{0}, {}};
    ::WaitForSingleObject(process.hThread, INFINITE);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {code, read_file(report)};
}

std::string lines(std::initializer_list<std::string> arguments)
{
    // The last argument gets its newline too, as in the child's report: {"a", "b"} gives "a\nb\n".
    std::string out;
    for (const std::string& argument : arguments)
        out += argument + "\n";
    return out;
}

} // namespace

// Every rule of the splitter, each against the child's own run-time; the
// expected lists pin down that the case exercises the rule it names.
TEST(arguments, split_as_the_run_time_splits_the_wide_command_line)
{
    struct case_ {
        const char* what;
        std::string line;
        std::string expected;
    };
    // 60,000 bytes at three per ideograph make 20,000 units, which stays under the 32,767 units
    // that CreateProcessW accepts.
    const std::string long_argument = [] {
        std::string text;
        while (text.size() < 20000 * 3)
            text += "\xE5\x90\x8D";
        return text;
    }();
    // A case with an empty expected list checks agreement alone. In "escaped quote" the last
    // argument has three backslashes before its quote: the first two give one backslash and the
    // third escapes the quote, which leaves \"c.
    const case_ cases[] = {
        {"plain", "prog a b\tc", lines({"prog", "a", "b", "c"})},
        {"blanks around", "prog   a  \t b  ", lines({"prog", "a", "b"})},
        {"quoted blanks", "prog \"a b\" c\" \"d", lines({"prog", "a b", "c d"})},
        {"backslashes", "prog a\\b a\\\\b\\ \\\\", lines({"prog", "a\\b", "a\\\\b\\", "\\\\"})},
        {"escaped quote", "prog a\\\"b \\\\\\\"c", lines({"prog", "a\"b", "\\\"c"})},
        {"backslashes before a quote", "prog \"a\\\\\" b", lines({"prog", "a\\", "b"})},
        {"doubled quote inside quotes", "prog \"a\"\"b c\" d", {}},
        {"doubled quote outside quotes", "prog a\"\"b \"\"", {}},
        {"empty arguments", "prog \"\" \"\"\"\" x", {}},
        {"tripled quote", "prog \"\"\"a b\" c", {}},
        {"backslashes then a doubled quote", "prog \"a\\\\\"\"b\" c", {}},
        {"leading blanks", "  prog a", {}},
        {"quote left open", "prog \"a b", lines({"prog", "a b"})},
        {"quoted program name with blanks", "\"my prog\" a", lines({"my prog", "a"})},
        {"program name ends at its closing quote", "\"my\"prog a", {}},
        {"program name keeps backslashes", "C:\\dir\\\"x y", {}},
        {"program name ends at a tab", "prog\ta", lines({"prog", "a"})},
        {"non-ASCII", "prog " + greek + " \"" + cjk + " " + emoji + "\" " + emoji + cjk,
         lines({"prog", greek, cjk + " " + emoji, emoji + cjk})},
        {"20,000 characters", "prog " + long_argument, lines({"prog", long_argument})},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        const child_result result = run_child(nio::widen(c.line));
        EXPECT_EQ(result.exit_code, 0u) << result.reference;
        if (!c.expected.empty()) {
            EXPECT_EQ(result.reference, c.expected);
        }
    }
}

TEST(arguments, computed_once_for_every_thread_as_a_c_style_array)
{
    std::vector<std::thread> threads;
    // Each thread writes its own slot, and the slots are read only after the joins, so they need
    // no lock.
    char** seen[8] = {};
    for (char**& slot : seen)
        threads.emplace_back([&slot] { slot = nio::argv(); });
    for (std::thread& t : threads)
        t.join();
    for (char** slot : seen)
        EXPECT_EQ(slot, nio::argv());
    const std::vector<std::string>& arguments = nio::arguments();
    ASSERT_EQ(nio::argc(), static_cast<int>(arguments.size()));
    ASSERT_GE(arguments.size(), 1u);
    EXPECT_EQ(nio::argv()[nio::argc()], nullptr);
    EXPECT_EQ(&nio::arguments(), &arguments);
    EXPECT_NE(arguments[0].find("edges_tests"), std::string::npos);
}

namespace {

// The interpreter takes off the first and the last quote of a command that
// begins with one; one more pair keeps the line as written.
std::string child_command(const std::string& mode, const std::string& argument)
{
    // For mode echo and argument x this gives ""C:\t\edges_child.exe" echo "x"", and the child
    // sees the line without the outermost pair.
    return "\"\"" + nio::narrow(child_path()) + "\" " + mode + " \"" + argument + "\"\"";
}

} // namespace

TEST(pipes, reads_what_a_child_writes_of_a_utf8_name_it_was_given)
{
    const std::string name = greek + " " + cjk + emoji + ".txt";
    std::FILE* pipe = nio::popen(child_command("echo", name).c_str(), "rb");
    ASSERT_NE(pipe, nullptr);
    std::string received;
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) != 0)
        received.append(buffer, n);
    // The child exits with 0 here only if it counted three arguments, so the blank inside the
    // quoted name did not split it.
    EXPECT_EQ(nio::pclose(pipe), 0);
    EXPECT_EQ(received, name);
}

TEST(pipes, writes_to_a_child_that_stores_it_under_a_utf8_name)
{
    const std::string name = "popen_" + greek + cjk + emoji + ".txt";
    nio::remove(name.c_str());
    const std::string text = "text for " + greek + "\n";
    std::FILE* pipe = nio::popen(child_command("copy", name).c_str(), "wb");
    ASSERT_NE(pipe, nullptr);
    std::fwrite(text.data(), 1, text.size(), pipe);
    // Closing the pipe is what gives the child its end of input; pclose then waits for it to exit,
    // so the file is complete when it is read below.
    EXPECT_EQ(nio::pclose(pipe), 0);
    EXPECT_EQ(read_file(nio::widen(name).c_str()), text);
    EXPECT_EQ(nio::remove(name.c_str()), 0);
}

TEST(pipes, null_arguments_fail_with_einval)
{
    // errno is cleared before each call, so that EINVAL must come from that call and not from the
    // one before.
    errno = 0;
    EXPECT_EQ(nio::popen(nullptr, "r"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(nio::popen("echo x", nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(nio::pclose(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}
