/*
 * Checks the library's environment and command calls against the system's own view of them. Values
 * go in through nio and are read back with the wide API, or go in by the wide API and are read
 * through nio, so the library's conversions are never their own witness. Tests of the fixture get
 * their variables from name(), which clears them first, and TearDown removes them through the
 * library. Two tests start env_child.exe, which reports what it received in a file of fixed name
 * in the current folder, so two runs there at once would disturb each other. A pointer from
 * nio::getenv counts as good until its variable is set or removed through the library; the thread
 * tests therefore change variables with the system's setter.
 */
#include <quarn/narrowio.hpp>

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nio = quarn::narrowio;

namespace {

// The system's own UTF-8 decoder, so that what the library stores is checked
// against something other than its own converters.
std::wstring widen(const std::string& text)
{
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return {};
    const int n = static_cast<int>(text.size());
    // The first call measures, the second fills. The explicit length means no terminator is
    // counted, and with flags of 0 ill-formed bytes become U+FFFD instead of failing the call.
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), n, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), n, out.data(), units);
    return out;
}

// The reverse of widen, again by the system's converter. It measures and fills in two calls, and
// answers empty text first because the system refuses a zero length.
std::string narrow(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = static_cast<int>(text.size());
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), n, out.data(), bytes, nullptr, nullptr);
    return out;
}

// The variable as the environment block holds it, read with the wide API.
std::optional<std::wstring> block_value(const std::string& name)
{
    const std::wstring wide_name = widen(name);
    // Room for the longest value the tests store, 32,766 units, and its terminator, so one read is
    // enough.
    std::vector<wchar_t> buffer(32768);
    ::SetLastError(0);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), 32768);
    // A length of 0 means either an empty value or no variable, and the last error tells them
    // apart. It is cleared before the read because a successful call need not reset it.
    if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
    return std::wstring(buffer.data(), n);
}

// Sets a variable without the library's knowledge. A failed ASSERT leaves this helper, not the
// test that called it.
void block_set(const std::string& name, const std::string& value)
{
    ASSERT_TRUE(::SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str()));
}

// A file that cannot be opened reads as empty text, so a child that wrote nothing shows up as a
// failed comparison. Binary mode keeps line ends as they were written.
std::string read_file(const char* name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the child's path from the folder of the running test program, so env_child.exe has to lie
// beside it; the current folder does not matter.
std::string child_path()
{
    std::wstring path(MAX_PATH, L'\0');
    // The call returns the length without the terminator, which cuts the string down from MAX_PATH
    // units to the path itself.
    path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
    path.erase(path.find_last_of(L'\\') + 1);
    return narrow(path) + "env_child.exe";
}

// The interpreter takes off the first and the last quote of a command that
// begins with one, so a line that starts with a quoted program goes in one
// more pair; what the program receives is the line inside them.
std::string for_interpreter(const std::string& line)
{
    return "\"" + line + "\"";
}

// Counts pieces, not bytes or units: repeat(cjk, 100) is 200 ideographs, which are 200 units and
// 600 bytes.
std::string repeat(const std::string& piece, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

const std::string greek = "\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1"; // alpha lambda phi alpha
const std::string cjk = "\xE5\x90\x8D\xE5\x89\x8D";           // two CJK ideographs
const std::string emoji = "\xF0\x9F\x98\x80";                 // U+1F600, two units
const std::string replacement = "\xEF\xBF\xBD";               // U+FFFD

// Removes every variable a test touched, so tests do not see each other's.
class environment : public ::testing::Test {
protected:
    // Registers the variable for TearDown and removes it from the block, so a test starts without
    // it even if the process inherited one. The reference stays good for the whole test.
    const std::string& name(std::string text)
    {
        names.push_back(std::move(text));
        ::SetEnvironmentVariableW(widen(names.back()).c_str(), nullptr);
        return names.back();
    }

    // Through the library, which then frees the values it returned.
    void TearDown() override
    {
        for (const std::string& n : names)
            nio::unsetenv(n.c_str());
    }

private:
    std::deque<std::string> names; // keeps the references it hands out valid
};

} // namespace

TEST_F(environment, non_ascii_names_and_values_round_trip)
{
    struct case_ {
        std::string name, value, stored;
    };
    // Input and stored text differ in the last case alone: the byte FF is not UTF-8 and comes back
    // as the three bytes of U+FFFD. Its literal is in two parts because a "b" straight after \xFF
    // would be read as another hex digit.
    const case_ cases[] = {
        {"QT_" + greek, greek + " " + cjk, greek + " " + cjk},
        {"QT_" + cjk, emoji + emoji, emoji + emoji},
        {"QT_long_name_" + greek + cjk + emoji, "plain", "plain"},
        {"QT_ill_formed", std::string("a\xFF") + "b", "a" + replacement + "b"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(nio::setenv(name(c.name).c_str(), c.value.c_str(), 1), 0);
        // The block is checked apart from getenv, so an error made the same way in both directions
        // cannot cancel itself out.
        EXPECT_EQ(block_value(c.name), widen(c.stored));
        const char* got = nio::getenv(c.name.c_str());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got, c.stored);
    }
}

TEST_F(environment, child_started_by_system_sees_the_variables)
{
    const std::string vars[][2] = {
        {"QT_child_" + greek, cjk + " " + emoji},
        {"QT_child_empty", ""},
        {"QT_child_long", repeat(cjk, 200)},
    };
    for (const auto& v : vars)
        ASSERT_EQ(nio::setenv(name(v[0]).c_str(), v[1].c_str(), 1), 0);
    ::DeleteFileW(L"child_environment.txt");
    // The old report is deleted beforehand, so one left by an earlier run cannot pass for this
    // child's. Its relative name works because the child inherits the current folder.
    const std::string line = "\"" + child_path() + "\" environment child_environment.txt 0";
    ASSERT_EQ(nio::system(for_interpreter(line).c_str()), 0);
    // The added line end lets the first entry match the same pattern as the others. With a line
    // end on both sides a whole entry must match, so "\nQT_child_empty=\n" proves the value is
    // empty and not merely that the name is there.
    const std::string seen = "\n" + read_file("child_environment.txt");
    for (const auto& v : vars)
        EXPECT_NE(seen.find("\n" + v[0] + "=" + v[1] + "\n"), std::string::npos) << v[0];
}

// The system's lookup returns 0 for an empty value as it does for a missing one. A getenv that
// trusted an old ERROR_ENVVAR_NOT_FOUND would then answer null for a variable that exists.
TEST_F(environment, empty_value_is_present_whatever_the_last_error)
{
    const std::string& by_setenv = name("QT_empty_set");
    ASSERT_EQ(nio::setenv(by_setenv.c_str(), "", 1), 0);
    const std::string& by_putenv = name("QT_empty_put");
    // "NAME=" stores an empty value here, whereas the Windows run-time's _putenv removes the
    // variable.
    std::string assignment = by_putenv + "=";
    ASSERT_EQ(nio::putenv(assignment.data()), 0);
    for (const std::string* var : {&by_setenv, &by_putenv}) {
        EXPECT_EQ(block_value(*var), std::wstring());
        for (DWORD stale : {DWORD{0}, DWORD{ERROR_ENVVAR_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED}}) {
            SCOPED_TRACE(*var + " after last error " + std::to_string(stale));
            ::SetLastError(stale);
            EXPECT_STREQ(nio::getenv(var->c_str()), "");
            ::SetLastError(stale);
            // With the overwrite flag 0, setenv must also see the empty variable as present;
            // taking it for missing would store "replaced".
            EXPECT_EQ(nio::setenv(var->c_str(), "replaced", 0), 0);
            EXPECT_EQ(block_value(*var), std::wstring());
        }
    }
}

// The opposite mistake to the test above: with an old last error of 0 or access denied, a lookup
// that returns 0 must still be recognised as missing, not as empty.
TEST_F(environment, missing_variable_is_null_whatever_the_last_error)
{
    const std::string& missing = name("QT_missing");
    for (DWORD stale : {DWORD{0}, DWORD{ERROR_ACCESS_DENIED}}) {
        ::SetLastError(stale);
        EXPECT_EQ(nio::getenv(missing.c_str()), nullptr);
    }
}

// The first lookup offers 64 units; values that need more take a second one.
TEST_F(environment, values_around_the_first_lookup_and_inline_limits)
{
    struct case_ {
        const char* what;
        std::string value;
    };
    // Of 64 units offered, one goes to the terminator, so 63 units of text are the most that fit.
    // An emoji is two units and four bytes, an ideograph one unit and three bytes, which separates
    // limits in units from limits in bytes: 61 letters and an emoji make 63 units but 65 bytes.
    const case_ cases[] = {
        {"63 units", std::string(63, 'a')},
        {"64 units", std::string(64, 'b')},
        {"65 units", std::string(65, 'c')},
        {"63 units ending in a pair", std::string(61, 'd') + emoji},
        {"64 units ending in a pair", std::string(62, 'e') + emoji},
        {"63 units, 189 bytes", repeat("\xE5\x90\x8D", 63)},
        {"255 bytes", std::string(255, 'f')},
        {"256 bytes", std::string(256, 'g')},
        {"over 255 bytes, under 64 units", repeat(emoji, 31) + repeat("\xE5\x90\x8D", 1)},
        {"300 bytes of CJK", repeat("\xE5\x89\x8D", 100)},
        {"the system's longest", repeat("h", 32766)},
    };
    const std::string& var = name("QT_length");
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(nio::setenv(var.c_str(), c.value.c_str(), 1), 0);
        EXPECT_EQ(block_value(var), widen(c.value));
        // Read afresh for each case, since the setenv above may have freed the text returned for
        // the case before.
        const char* got = nio::getenv(var.c_str());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got, c.value);
    }
}

TEST_F(environment, previous_result_stands_after_a_miss)
{
    const std::string& var = name("QT_kept");
    const std::string& missing = name("QT_kept_missing");
    // One value for each way through the lookup: greek is 4 units and fits the first, the other is
    // 200 units and needs the second.
    for (const std::string& value : {greek, repeat(cjk, 100)}) {
        SCOPED_TRACE(value.size());
        ASSERT_EQ(nio::setenv(var.c_str(), value.c_str(), 1), 0);
        const char* got = nio::getenv(var.c_str());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(nio::getenv(missing.c_str()), nullptr);
        EXPECT_EQ(got, value);
    }
}

// A program may read several variables before it uses any, as it may with
// the run-time's getenv: each value stays where it was returned, and reading
// an unchanged variable again gives the same text at the same place.
TEST_F(environment, each_variable_keeps_its_own_value)
{
    // A mix of lengths, the empty value included, so that short and long results are held at the
    // same time.
    const std::string values[] = {
        "short", greek + " " + cjk, std::string(70, 'x'), repeat(cjk, 100), "",
    };
    std::vector<const char*> got;
    for (std::size_t i = 0; i < std::size(values); ++i) {
        const std::string& var = name("QT_several_" + std::to_string(i));
        ASSERT_EQ(nio::setenv(var.c_str(), values[i].c_str(), 1), 0);
        got.push_back(nio::getenv(var.c_str()));
        ASSERT_NE(got.back(), nullptr);
    }
    // A miss comes between the reads and the checks, as it must not disturb what was returned
    // earlier.
    EXPECT_EQ(nio::getenv(name("QT_several_missing").c_str()), nullptr);
    for (std::size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i], values[i]);
        // Both sides are const char*, so this compares addresses; the line above, with a
        // std::string on one side, compares text.
        EXPECT_EQ(nio::getenv(("QT_several_" + std::to_string(i)).c_str()), got[i]);
    }
}

// A value changed behind the library's back (by the system's own setter, as
// another library may call it) is stored anew; what getenv returned before
// stays, until the variable is set through the library.
TEST_F(environment, value_changed_by_others_is_stored_anew_beside_the_old)
{
    const std::string& var = name("QT_changed_" + greek);
    // 80 emoji are 160 units, so the new value takes the second lookup while "first" took one.
    const std::string long_value = repeat(emoji, 80);
    ASSERT_EQ(nio::setenv(var.c_str(), "first", 1), 0);
    const char* first = nio::getenv(var.c_str());
    block_set(var, long_value);
    const char* second = nio::getenv(var.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Compares addresses: the new text must not have been written over the old.
    EXPECT_NE(second, first);
    EXPECT_EQ(second, long_value);
    ASSERT_TRUE(::SetEnvironmentVariableW(widen(var).c_str(), nullptr));
    EXPECT_EQ(nio::getenv(var.c_str()), nullptr);
    block_set(var, "first");
    // Once the block holds "first" again, getenv must return the very address it gave before,
    // although another value and a removal came in between. Keeping just the latest value would
    // fail here.
    EXPECT_EQ(nio::getenv(var.c_str()), first);
    EXPECT_STREQ(first, "first");
    EXPECT_EQ(second, long_value);
    // This set goes through the library, so neither first nor second may be read after it.
    ASSERT_EQ(nio::setenv(var.c_str(), "third", 1), 0);
    EXPECT_STREQ(nio::getenv(var.c_str()), "third");
}

// Threads read their own variables and a shared one at once, while another
// changes the shared one behind the library's back: every pointer keeps the
// text it had when it was returned.
TEST_F(environment, values_stay_put_while_other_threads_read)
{
    const std::string& shared = name("QT_threads_shared");
    // Set before any thread starts and never removed, so a null for the shared variable is always
    // a fault.
    block_set(shared, "v0");
    // The changer cycles through "v0" to "v7". Keep shared_values at 10 or less: the readers
    // expect exactly two characters.
    const int readers = 4, reads = 2000, shared_values = 8;
    std::vector<std::string> own_names, own_values;
    for (int k = 0; k < readers; ++k) {
        own_names.push_back(name("QT_threads_" + std::to_string(k)));
        // Reader k repeats a five-unit piece 20 + 10k times, from 100 units for reader 0 to 250
        // for reader 3, so each of these values needs the second lookup.
        own_values.push_back(repeat(greek + std::to_string(k), 20 + 10 * k));
        ASSERT_EQ(nio::setenv(own_names[k].c_str(), own_values[k].c_str(), 1), 0);
    }
    std::atomic<bool> done{false};
    std::thread changer([&] {
        const std::wstring wide = widen(shared);
        for (int i = 0; !done; ++i)
            ::SetEnvironmentVariableW(wide.c_str(),
                                      (L"v" + std::to_wstring(i % shared_values)).c_str());
    });
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < readers; ++k)
        threads.emplace_back([&, k] {
            for (int i = 0; i < reads; ++i) {
                const char* mine = nio::getenv(own_names[k].c_str());
                const char* theirs = nio::getenv(shared.c_str());
                // Copies the shared text at once, so that it can be compared with what the same
                // pointer shows after further lookups.
                const std::string seen = theirs != nullptr ? theirs : "";
                const char* again = nio::getenv(own_names[k].c_str());
                // mine != again compares addresses, the comparisons with a std::string compare
                // text. The order matters: a null theirs gives an empty seen, whose size ends the
                // condition before theirs is compared.
                if (mine == nullptr || mine != again || mine != own_values[k] || seen.size() != 2 ||
                    seen[0] != 'v' || nio::getenv(shared.c_str()) == nullptr || theirs != seen)
                    ++faults;
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Set after the readers have finished, so the shared variable keeps changing for as long as
    // they read.
    done = true;
    changer.join();
    EXPECT_EQ(faults, 0);
}

// Flag 0 creates a variable that is absent but leaves a present one alone, even when the value is
// null. A null value with flag 1 removes the variable.
TEST_F(environment, setenv_overwrite_flag_and_null_value)
{
    const std::string& var = name("QT_" + cjk + "_overwrite");
    EXPECT_EQ(nio::setenv(var.c_str(), "first", 0), 0);
    EXPECT_EQ(block_value(var), L"first");
    EXPECT_EQ(nio::setenv(var.c_str(), "second", 0), 0);
    EXPECT_EQ(block_value(var), L"first");
    EXPECT_EQ(nio::setenv(var.c_str(), nullptr, 0), 0);
    EXPECT_EQ(block_value(var), L"first");
    EXPECT_EQ(nio::setenv(var.c_str(), "second", 1), 0);
    EXPECT_EQ(block_value(var), L"second");
    EXPECT_EQ(nio::setenv(var.c_str(), nullptr, 1), 0);
    EXPECT_EQ(block_value(var), std::nullopt);
    EXPECT_EQ(nio::getenv(var.c_str()), nullptr);
}

// Refusals come back as -1, or null from getenv. An equals sign is refused here because it stands
// inside the name; the next test shows that one at the start is accepted.
TEST_F(environment, names_the_system_refuses)
{
    EXPECT_EQ(nio::setenv("QT_with=sign", "x", 1), -1);
    EXPECT_EQ(nio::setenv("", "x", 1), -1);
    EXPECT_EQ(nio::setenv(nullptr, "x", 1), -1);
    EXPECT_EQ(nio::unsetenv(nullptr), -1);
    EXPECT_EQ(nio::getenv(nullptr), nullptr);
}

// A leading '=' is no separator to the system: such a name is one of the
// hidden entries, which getenv finds and environment_variables leaves out.
TEST_F(environment, name_beginning_with_equals_is_a_hidden_entry)
{
    const std::string& hidden = name("=QT_hidden");
    ASSERT_EQ(nio::setenv(hidden.c_str(), greek.c_str(), 1), 0);
    ASSERT_NE(nio::getenv(hidden.c_str()), nullptr);
    EXPECT_EQ(nio::getenv(hidden.c_str()), greek);
    // The listing must omit the entry while it is still set, so this comes before the removal.
    for (const auto& [n, v] : nio::environment_variables())
        EXPECT_NE(n, hidden);
    EXPECT_EQ(nio::unsetenv(hidden.c_str()), 0);
    EXPECT_EQ(nio::getenv(hidden.c_str()), nullptr);
}

TEST_F(environment, unsetenv_removes)
{
    const std::string& var = name("QT_unset_" + greek);
    // Put there by the system's setter, so unsetenv has to remove a variable the library never
    // stored.
    block_set(var, "present");
    EXPECT_EQ(nio::unsetenv(var.c_str()), 0);
    EXPECT_EQ(block_value(var), std::nullopt);
    EXPECT_EQ(nio::getenv(var.c_str()), nullptr);
}

TEST_F(environment, putenv_splits_at_the_first_equals_sign)
{
    struct case_ {
        std::string assignment;
        int result;
        std::string var;
        std::optional<std::wstring> stored;
    };
    const std::string& plain = name("QT_put");
    const std::string& other = name("QT_put_" + greek);
    // The first equals sign ends the name and later ones belong to the value: "=a=b==c=" stores
    // "a=b==c=". With no sign, or with an empty name before it, the call is refused. A leading
    // sign therefore fails in putenv, though setenv takes it as part of a hidden name.
    const case_ cases[] = {
        {plain, -1, plain, L"before"},
        {plain + "=", 0, plain, L""},
        {plain + "=a=b==c=", 0, plain, L"a=b==c="},
        {other + "=" + cjk + "=" + emoji, 0, other, widen(cjk + "=" + emoji)},
        {"=" + plain, -1, plain, L"before"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.assignment);
        // A known value beforehand shows that a refused assignment changes nothing.
        block_set(c.var, "before");
        std::string assignment = c.assignment;
        EXPECT_EQ(nio::putenv(assignment.data()), c.result);
        // putenv takes a writable pointer, yet must hand the text back unaltered, its equals sign
        // included.
        EXPECT_EQ(assignment, c.assignment);
        EXPECT_EQ(block_value(c.var), c.stored);
    }
    EXPECT_EQ(nio::putenv(nullptr), -1);
}

TEST_F(environment, putenv_keeps_no_reference_to_its_string)
{
    const std::string& var = name("QT_put_copy");
    const std::string text = var + "=" + greek;
    auto buffer = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
    ASSERT_EQ(nio::putenv(buffer.get()), 0);
    // Overwrites the eight bytes after the equals sign and leaves the terminator. A putenv that
    // kept the caller's string, as POSIX describes, would now show x's; the reset below then frees
    // the buffer before getenv reads.
    std::memset(buffer.get() + var.size() + 1, 'x', greek.size());
    EXPECT_EQ(block_value(var), widen(greek));
    buffer.reset();
    const char* got = nio::getenv(var.c_str());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got, greek);
}

// A null command runs nothing; it asks whether an interpreter is available, and the answer must be
// the run-time's own.
TEST(system, null_command_asks_for_the_interpreter)
{
    EXPECT_NE(nio::system(nullptr), 0);
    EXPECT_EQ(nio::system(nullptr), ::_wsystem(nullptr));
}

TEST(system, runs_the_exact_command_line_and_passes_the_exit_code)
{
    struct case_ {
        std::string arguments;
        int exit_code;
    };
    // The code 300 does not fit in eight bits, so it would come back as 44 if it were cut to a
    // byte. The second case carries inner quotes and a space, which must reach the child
    // untouched.
    const case_ cases[] = {
        {"plain", 0},
        {greek + " \"" + cjk + " " + emoji + "\" \xC3\xBC\xC3\xB1\xC3\xAF", 42},
        {repeat(cjk, 120), 300},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.arguments);
        ::DeleteFileW(L"child_command_line.txt");
        const std::string line = "\"" + child_path() + "\" command-line child_command_line.txt " +
                                 std::to_string(c.exit_code) + " " + c.arguments;
        EXPECT_EQ(nio::system(for_interpreter(line).c_str()), c.exit_code);
        // The child reports its whole command line, so this holds when the interpreter took off
        // just the outer pair of quotes and every other character arrived.
        EXPECT_EQ(read_file("child_command_line.txt"), line);
    }
}

TEST_F(environment, environment_functions_leave_errno_alone)
{
    const std::string& var = name("QT_errno");
    const std::string& missing = name("QT_errno_missing");
    const std::string long_value = repeat(cjk, 100);
    std::string assignment = var + "=" + greek;
    std::string no_sign = var;
    std::string empty_name = "=x";
    // The order is part of the test: the long value set first is kept by the second call and read
    // through two lookups, putenv then replaces it with a short one, and that is read before it is
    // removed. Refused calls are mixed in because failures must leave errno alone too.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"setenv new", [&] { nio::setenv(var.c_str(), long_value.c_str(), 0); }},
        {"setenv kept", [&] { nio::setenv(var.c_str(), greek.c_str(), 0); }},
        {"setenv refused", [&] { nio::setenv("QT_=", "x", 1); }},
        {"getenv long", [&] { nio::getenv(var.c_str()); }},
        {"getenv missing", [&] { nio::getenv(missing.c_str()); }},
        {"putenv", [&] { nio::putenv(assignment.data()); }},
        {"putenv without sign", [&] { nio::putenv(no_sign.data()); }},
        {"putenv empty name", [&] { nio::putenv(empty_name.data()); }},
        {"getenv short", [&] { nio::getenv(var.c_str()); }},
        {"unsetenv", [&] { nio::unsetenv(var.c_str()); }},
        {"unsetenv missing", [&] { nio::unsetenv(missing.c_str()); }},
    };
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        // A value other than zero, so that clearing errno is noticed as well as setting it.
        errno = 4242;
        call();
        EXPECT_EQ(errno, 4242);
    }
}

// A variable removed between the lookup that measures it and the one that
// reads it is missing, not empty.
TEST_F(environment, variable_removed_between_the_two_lookups_is_missing)
{
    const std::string& var = name("QT_race");
    // 100 units do not fit the first lookup, so a second is needed, and the removal can fall
    // between the two.
    const std::string value(100, 'r');
    // Around the library: a set through it would free the value the reader
    // is looking at.
    const std::wstring wide_name = widen(var), wide_value = widen(value);
    std::atomic<bool> done{false};
    std::thread toggler([&] {
        while (!done) {
            ::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
            ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
        }
    });
    // Measured: a getenv blind to the removal returns the empty string for
    // about 1 in 500 of these lookups.
    const int lookups = 50000;
    int empty = 0, found = 0, missing = 0;
    for (int i = 0; i < lookups; ++i) {
        const char* got = nio::getenv(var.c_str());
        if (got == nullptr) {
            ++missing;
            continue;
        }
        // Text that is neither empty nor the full value is added to no count, which makes the
        // final sum fall short of lookups.
        if (*got == '\0')
            ++empty;
        else if (got == value)
            ++found;
    }
    // The toggler must be stopped and joined before the test ends, as destroying a joinable
    // std::thread ends the program. No ASSERT, which could return early, stands between its start
    // and the join.
    done = true;
    toggler.join();
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(found + missing, lookups);
}

// Values that grow between the lookup that measures one and the lookup that
// reads it must be measured again, never reported as missing.
TEST_F(environment, always_set_variable_is_found_while_others_set_it)
{
    const std::string& var = name("QT_contended");
    ASSERT_EQ(nio::setenv(var.c_str(), "start", 1), 0);
    // Around the library, as in the test above.
    const std::wstring wide_name = widen(var);
    std::atomic<bool> done{false};
    std::vector<std::thread> setters;
    for (int k = 0; k < 4; ++k)
        setters.emplace_back([&, k] {
            for (std::size_t i = 0; !done; ++i) {
                // Lengths jump about between 65 and 5,064 units, so all need the second lookup and
                // the next value is often longer than the one measured: setter 0 begins with 65,
                // then 1,062. Each setter repeats one letter of its own, 'a' to 'd'.
                const std::wstring value(65 + (i * 997 + k * 1361) % 5000, wchar_t(L'a' + k));
                ::SetEnvironmentVariableW(wide_name.c_str(), value.c_str());
            }
        });
    // Measured: a getenv that gives up when a value outgrew its buffer
    // answers null for about one read in five here.
    const int reads = 10000;
    int missing = 0, torn = 0;
    for (int i = 0; i < reads; ++i) {
        const char* got = nio::getenv(var.c_str());
        if (got == nullptr) {
            ++missing;
            continue;
        }
        const std::string value = got;
        // A whole value is "start" or a single letter repeated; two letters in one result mean
        // that parts of two values were joined.
        if (value != "start" && value != std::string(value.size(), value[0]))
            ++torn;
    }
    done = true;
    for (std::thread& t : setters)
        t.join();
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(torn, 0);
}

// Windows keeps at most 32,766 units and a terminator; Wine's setter would cut
// a longer value and report success.
TEST_F(environment, value_past_the_system_limit_is_refused_and_changes_nothing)
{
    struct case_ {
        const char* what;
        std::string value;
        bool stored;
    };
    // The limit counts UTF-16 units of the value, not bytes and not the name. 32,764 letters and
    // an emoji are 32,766 units and fit, one letter more does not, while 98,298 bytes of CJK fit
    // because they are 32,766 units.
    const case_ cases[] = {
        {"32,766 units", std::string(32766, 'a'), true},
        {"32,767 units", std::string(32767, 'b'), false},
        {"40,000 bytes", std::string(40000, 'c'), false},
        {"32,766 units ending in a pair", std::string(32764, 'd') + emoji, true},
        {"32,767 units ending in a pair", std::string(32765, 'e') + emoji, false},
        {"32,766 units of CJK, 98,298 bytes", repeat("\xE5\x90\x8D", 32766), true},
        {"32,767 units of CJK", repeat("\xE5\x90\x8D", 32767), false},
    };
    const std::string& var = name("QT_limit");
    // Compared as truth values: a mismatch would print 32,767 units.
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = c.stored ? c.value : "before";
        block_set(var, "before");
        EXPECT_EQ(nio::setenv(var.c_str(), c.value.c_str(), 1), c.stored ? 0 : -1);
        EXPECT_TRUE(block_value(var) == widen(expected));
        // Put back so that putenv is judged by itself and not by what setenv left.
        block_set(var, "before");
        std::string assignment = var + "=" + c.value;
        EXPECT_EQ(nio::putenv(assignment.data()), c.stored ? 0 : -1);
        EXPECT_TRUE(block_value(var) == widen(expected));
        const char* got = nio::getenv(var.c_str());
        ASSERT_NE(got, nullptr);
        EXPECT_TRUE(got == expected);
    }
    // A value too long must be refused for an absent variable too, with flag 0, and must not
    // create it in a shortened form.
    const std::string& fresh = name("QT_limit_unset");
    EXPECT_EQ(nio::setenv(fresh.c_str(), std::string(32767, 'f').c_str(), 0), -1);
    EXPECT_EQ(block_value(fresh), std::nullopt);
}

TEST_F(environment, environment_variables_lists_the_block_without_hidden_entries)
{
    const std::string& by_setenv = name("QT_list_" + greek);
    const std::string& by_system = name("QT_list_" + cjk);
    ASSERT_EQ(nio::setenv(by_setenv.c_str(), (emoji + "=x").c_str(), 1), 0);
    block_set(by_system, "");
    // Hidden entries as Windows keeps them for the current folder of each
    // drive and the last exit code; Wine's block has none of its own.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"=Q:", L"Q:\\folder"));
    // These two entries do not come from name(), so TearDown does not know them; the last lines of
    // the test remove them.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"=ExitCode", L"00000000"));

    std::vector<std::pair<std::string, std::string>> expected;
    int hidden = 0;
    wchar_t* block = ::GetEnvironmentStringsW();
    // The block is a run of terminated strings closed by an empty one, so each step goes past the
    // text and its terminator.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring text = entry;
        if (text[0] == L'=') {
            ++hidden;
            continue;
        }
        const std::size_t equals = text.find(L'=');
        expected.emplace_back(narrow(text.substr(0, equals)), narrow(text.substr(equals + 1)));
    }
    ::FreeEnvironmentStringsW(block);
    EXPECT_GE(hidden, 2);

    const auto listed = nio::environment_variables();
    // Compares the order as well: the list must follow the block entry by entry.
    EXPECT_EQ(listed, expected);
    const auto has = [&](const std::string& n, const std::string& v) {
        return std::find(listed.begin(), listed.end(), std::pair(n, v)) != listed.end();
    };
    // Checked against literal values too, since expected was split by this test's own code: the
    // value "=x" after the emoji must keep its equals sign.
    EXPECT_TRUE(has(by_setenv, emoji + "=x"));
    EXPECT_TRUE(has(by_system, ""));
    for (const auto& [n, v] : listed)
        EXPECT_NE(n.substr(0, 1), "=") << n;
    ::SetEnvironmentVariableW(L"=Q:", nullptr);
    ::SetEnvironmentVariableW(L"=ExitCode", nullptr);
}
