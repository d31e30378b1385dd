// The UTF-8 Windows A functions, called by their quarn_ names in a process
// whose own code page is the ANSI one (and, in the second build, UTF-8).
#include <windows.h>

#include <quarn/narrowio.hpp>
#include <quarn/narrowio/detail/find_data.hpp>
#include <quarn/narrowio/win32.h>

#include "scratch_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace nio = quarn::narrowio;

namespace {

struct named {
    const char* utf8;
    const wchar_t* utf16;
};

// The UTF-16 forms come from the compiler, independently of the library.
const named names[] = {
    {u8"Ελληνικά.txt", L"Ελληνικά.txt"},
    {u8"漢字 かな.dat", L"漢字 かな.dat"},
    {u8"😀🎉", L"😀🎉"},
};

// A file of the build tree by its Linux path, which Wine's Z: drive holds.
std::wstring build_file(const char* name)
{
    std::wstring path = L"Z:" + nio::widen(name);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::string exe_folder()
{
    wchar_t path[MAX_PATH];
    std::wstring exe(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return nio::narrow(exe.substr(0, exe.find_last_of(L'\\') + 1));
}

std::wstring repeated(const wchar_t* text, int times)
{
    std::wstring out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

std::vector<std::wstring> listing(const std::wstring& folder)
{
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            found.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(found.begin(), found.end());
    return found;
}

void write_file(const std::wstring& name, const char* content)
{
    const HANDLE file =
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, content, static_cast<DWORD>(std::strlen(content)), &written, nullptr);
    CloseHandle(file);
}

bool exists(const std::wstring& name)
{
    return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Each test works in a fresh folder of its own, named in CJK.
class win32_a : public scratch_fixture {
protected:
    win32_a() : scratch_fixture(L"文件夹") {}
};

TEST_F(win32_a, files_are_made_copied_moved_and_deleted_by_their_utf8_names)
{
    for (const auto& name : names) {
        SCOPED_TRACE(name.utf8);
        const std::string file = path(name.utf8);
        const HANDLE handle = quarn_CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(handle, "12345", 5, &written, nullptr));
        CloseHandle(handle);
        EXPECT_TRUE(exists(wide_path(name.utf16)));
        EXPECT_EQ(
            quarn_CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

        EXPECT_EQ(quarn_GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(quarn_GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(data.nFileSizeLow, 5u);
        EXPECT_TRUE(quarn_SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
        EXPECT_NE(GetFileAttributesW(wide_path(name.utf16).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
        EXPECT_FALSE(quarn_DeleteFileA(file.c_str()));
        EXPECT_TRUE(quarn_SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL));

        const std::string copy = file + u8" κόπια";
        EXPECT_TRUE(quarn_CopyFileA(file.c_str(), copy.c_str(), TRUE));
        EXPECT_FALSE(quarn_CopyFileA(file.c_str(), copy.c_str(), TRUE));
        EXPECT_TRUE(exists(wide_path(std::wstring(name.utf16) + L" κόπια")));

        const std::string moved = file + u8"_移動";
        EXPECT_TRUE(quarn_MoveFileA(copy.c_str(), moved.c_str()));
        EXPECT_TRUE(quarn_MoveFileExA(file.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_EQ(listing(wide_root),
                  std::vector<std::wstring>{std::wstring(name.utf16) + L"_移動"});
        EXPECT_TRUE(quarn_DeleteFileA(moved.c_str()));
        EXPECT_FALSE(quarn_DeleteFileA(moved.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_TRUE(listing(wide_root).empty());
    }
}

TEST_F(win32_a, ill_formed_names_name_replacement_characters_never_another_file)
{
    write_file(wide_path(L"é"), "the well-formed name");
    const struct {
        const char* utf8;
        const wchar_t* utf16;
    } cases[] = {
        {"\xE9", L"\uFFFD"},                       // é in Latin-1
        {"a\xC3", L"a\uFFFD"},                     // a sequence cut short
        {"\xED\xA0\x80z", L"\uFFFD\uFFFD\uFFFDz"}, // a surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        const std::string file = path(c.utf8);
        const HANDLE handle =
            quarn_CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
        CloseHandle(handle);
        EXPECT_TRUE(exists(wide_path(c.utf16)));
        EXPECT_TRUE(quarn_DeleteFileA(file.c_str()));
        EXPECT_FALSE(exists(wide_path(c.utf16)));
    }
    EXPECT_EQ(listing(wide_root), std::vector<std::wstring>{L"é"});
}

TEST_F(win32_a, folders_and_the_current_folder)
{
    for (const auto& name : names) {
        SCOPED_TRACE(name.utf8);
        const std::string folder = path(name.utf8);
        ASSERT_TRUE(quarn_CreateDirectoryA(folder.c_str(), nullptr));
        EXPECT_FALSE(quarn_CreateDirectoryA(folder.c_str(), nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_NE(GetFileAttributesW(wide_path(name.utf16).c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);

        ASSERT_TRUE(quarn_SetCurrentDirectoryA(folder.c_str()));
        wchar_t wide[32768];
        GetCurrentDirectoryW(32768, wide);
        EXPECT_EQ(std::wstring(wide), wide_path(name.utf16));
        const auto size = static_cast<DWORD>(folder.size());
        std::vector<char> buffer(size + 1, 'x');
        EXPECT_EQ(quarn_GetCurrentDirectoryA(size + 1, buffer.data()), size);
        EXPECT_EQ(std::string(buffer.data()), folder);
        // Sized in bytes: one short gets nothing but the size it needs.
        SetLastError(0);
        EXPECT_EQ(quarn_GetCurrentDirectoryA(size, buffer.data()), size + 1);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_STREQ(buffer.data(), "");
        EXPECT_EQ(quarn_GetCurrentDirectoryA(0, nullptr), size + 1);

        SetCurrentDirectoryW(wide_root.c_str());
        EXPECT_TRUE(quarn_RemoveDirectoryA(folder.c_str()));
        EXPECT_FALSE(exists(wide_path(name.utf16)));
    }
    EXPECT_FALSE(quarn_SetCurrentDirectoryA(path(u8"никакой").c_str()));
}

TEST_F(win32_a, full_long_short_and_temporary_paths)
{
    ASSERT_TRUE(SetCurrentDirectoryW(wide_root.c_str()));
    for (const auto& name : names) {
        SCOPED_TRACE(name.utf8);
        write_file(wide_path(name.utf16), "x");
        const std::string expected = path(name.utf8);
        char buffer[1024];
        char* part = nullptr;
        ASSERT_EQ(quarn_GetFullPathNameA(name.utf8, sizeof buffer, buffer, &part), expected.size());
        EXPECT_EQ(std::string(buffer), expected);
        ASSERT_NE(part, nullptr);
        EXPECT_STREQ(part, name.utf8);
        const auto small = static_cast<DWORD>(expected.size());
        EXPECT_EQ(quarn_GetFullPathNameA(name.utf8, small, buffer, &part), small + 1);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

        char short_name[1024];
        const DWORD short_size = quarn_GetShortPathNameA(expected.c_str(), short_name, 1024);
        ASSERT_GT(short_size, 0u);
        ASSERT_LT(short_size, 1024u);
        char long_name[1024];
        EXPECT_EQ(quarn_GetLongPathNameA(short_name, long_name, 1024), expected.size());
        EXPECT_EQ(std::string(long_name), expected);
        EXPECT_EQ(quarn_GetLongPathNameA(short_name, long_name, small), small + 1);
    }
    EXPECT_EQ(quarn_GetLongPathNameA(path("none").c_str(), nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(win32_a, temporary_folder_and_names)
{
    const std::wstring wide_temp = wide_path(L"临时 ελ 😀\\");
    ASSERT_TRUE(CreateDirectoryW(wide_temp.c_str(), nullptr));
    wchar_t saved[32768];
    const DWORD saved_size = GetEnvironmentVariableW(L"TMP", saved, 32768);
    SetEnvironmentVariableW(L"TMP", wide_temp.c_str());
    char buffer[1024];
    const std::string temp = nio::narrow(wide_temp);
    const DWORD size = quarn_GetTempPathA(sizeof buffer, buffer);
    SetEnvironmentVariableW(L"TMP", saved_size == 0 ? nullptr : saved);
    EXPECT_EQ(size, temp.size());
    EXPECT_EQ(std::string(buffer), temp);

    char name[MAX_PATH];
    ASSERT_NE(quarn_GetTempFileNameA(temp.c_str(), u8"αβ", 0, name), 0u);
    const std::string made = name;
    EXPECT_EQ(made.substr(0, temp.size() + 4), temp + u8"αβ");
    const std::vector<std::wstring> files = listing(wide_temp);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(nio::widen(made), wide_temp + files[0]);

    // Fewer than MAX_PATH units but more than MAX_PATH bytes: no name, and
    // no file left behind.
    const std::wstring wide_deep = wide_path(repeated(L"深", 80));
    ASSERT_TRUE(CreateDirectoryW(wide_deep.c_str(), nullptr));
    EXPECT_EQ(quarn_GetTempFileNameA(nio::narrow(wide_deep).c_str(), "t", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(listing(wide_deep).empty());
}

TEST_F(win32_a, listings_give_every_entry_by_its_utf8_name)
{
    std::vector<std::wstring> expected;
    for (const auto& name : names) {
        expected.emplace_back(name.utf16);
        write_file(wide_path(name.utf16), "x");
    }
    ASSERT_TRUE(CreateDirectoryW(wide_path(L"子目录").c_str(), nullptr));
    expected.emplace_back(L"子目录");
    std::sort(expected.begin(), expected.end());

    for (const bool basic : {false, true}) {
        SCOPED_TRACE(basic ? "FindFirstFileExA, basic" : "FindFirstFileA");
        WIN32_FIND_DATAA entry;
        const std::string pattern = path("*");
        const HANDLE search = basic
                                  ? quarn_FindFirstFileExA(pattern.c_str(), FindExInfoBasic, &entry,
                                                           FindExSearchNameMatch, nullptr, 0)
                                  : quarn_FindFirstFileA(pattern.c_str(), &entry);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        std::vector<std::wstring> found;
        do {
            const std::string listed = entry.cFileName;
            if (listed == "." || listed == "..")
                continue;
            found.push_back(nio::widen(listed));
            const bool folder = found.back() == L"子目录";
            EXPECT_EQ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, folder);
            EXPECT_EQ(entry.nFileSizeLow, folder ? 0u : 1u);
            char whole[MAX_PATH];
            EXPECT_EQ(quarn_FindDataFileNameA(&entry, whole, sizeof whole), listed.size());
            EXPECT_EQ(whole, listed);
        } while (quarn_FindNextFileA(search, &entry));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        FindClose(search);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);
    }
    WIN32_FIND_DATAA entry;
    EXPECT_EQ(quarn_FindFirstFileA(path(u8"ни*").c_str(), &entry), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// 100 CJK letters need 300 bytes of UTF-8, more than cFileName has (and more
// than a Linux name may have, so that no folder under Wine holds one).
TEST(win32_a_find_data, an_entry_too_long_for_its_record_gets_its_8_3_name_never_a_cut_one)
{
    const std::wstring long_name = repeated(L"長", 100) + L".txt";
    const std::string utf8_long_name = nio::narrow(long_name);
    WIN32_FIND_DATAW wide{};
    wide.nFileSizeLow = 42;
    long_name.copy(wide.cFileName, long_name.size());
    std::wcscpy(wide.cAlternateFileName, L"0A1B~1.TXT");

    WIN32_FIND_DATAA data;
    std::memset(&data, 'x', sizeof data);
    nio::detail::give_find_entry(wide, data);
    EXPECT_STREQ(data.cFileName, "0A1B~1.TXT");
    EXPECT_STREQ(data.cAlternateFileName, "0A1B~1.TXT");
    EXPECT_EQ(data.nFileSizeLow, 42u);
    char whole[1024];
    const auto size = static_cast<DWORD>(utf8_long_name.size());
    EXPECT_EQ(quarn_FindDataFileNameA(&data, whole, sizeof whole), size);
    EXPECT_EQ(whole, utf8_long_name);
    EXPECT_EQ(quarn_FindDataFileNameA(&data, whole, size), size + 1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Another record's whole name is its own cFileName.
    WIN32_FIND_DATAA other{};
    std::strcpy(other.cFileName, "other");
    EXPECT_EQ(quarn_FindDataFileNameA(&other, whole, sizeof whole), 5u);
    EXPECT_STREQ(whole, "other");

    // A volume without 8.3 names: both names empty, the whole one kept.
    wide.cAlternateFileName[0] = L'\0';
    nio::detail::give_find_entry(wide, data);
    EXPECT_STREQ(data.cFileName, "");
    EXPECT_STREQ(data.cAlternateFileName, "");
    EXPECT_EQ(quarn_FindDataFileNameA(&data, whole, sizeof whole), size);
    EXPECT_EQ(whole, utf8_long_name);

    // The next entry that fits is given whole, and is its own whole name.
    std::wcscpy(wide.cFileName, L"短い.txt");
    nio::detail::give_find_entry(wide, data);
    EXPECT_STREQ(data.cFileName, u8"短い.txt");
    EXPECT_EQ(quarn_FindDataFileNameA(&data, whole, sizeof whole), std::strlen(u8"短い.txt"));
    EXPECT_STREQ(whole, u8"短い.txt");
}

TEST(win32_a_environment, variables_are_set_read_and_expanded_in_utf8)
{
    const char* name = u8"QUARN_Ω_变量";
    const std::string value = u8"значение 值 😀";
    ASSERT_TRUE(quarn_SetEnvironmentVariableA(name, value.c_str()));
    wchar_t wide[256];
    ASSERT_NE(GetEnvironmentVariableW(L"QUARN_Ω_变量", wide, 256), 0u);
    EXPECT_EQ(std::wstring(wide), L"значение 值 😀");

    const auto size = static_cast<DWORD>(value.size());
    char buffer[256];
    EXPECT_EQ(quarn_GetEnvironmentVariableA(name, buffer, sizeof buffer), size);
    EXPECT_EQ(std::string(buffer), value);
    EXPECT_EQ(quarn_GetEnvironmentVariableA(name, buffer, size), size + 1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(quarn_GetEnvironmentVariableA(name, nullptr, 0), size + 1);

    const std::string pattern = std::string("[%") + name + "%]";
    const std::string expanded = "[" + value + "]";
    const auto expanded_size = static_cast<DWORD>(expanded.size() + 1);
    EXPECT_EQ(quarn_ExpandEnvironmentStringsA(pattern.c_str(), buffer, sizeof buffer),
              expanded_size);
    EXPECT_EQ(std::string(buffer), expanded);
    EXPECT_EQ(quarn_ExpandEnvironmentStringsA(pattern.c_str(), buffer, expanded_size - 1),
              expanded_size);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(quarn_ExpandEnvironmentStringsA("", buffer, sizeof buffer), 1u);

    ASSERT_TRUE(quarn_SetEnvironmentVariableA(name, nullptr));
    EXPECT_EQ(quarn_GetEnvironmentVariableA(name, buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(win32_a_process, command_line_startup_record_and_modules)
{
    EXPECT_EQ(std::string(quarn_GetCommandLineA()), nio::narrow(GetCommandLineW()));
    EXPECT_EQ(quarn_GetCommandLineA(), quarn_GetCommandLineA());

    STARTUPINFOW wide;
    GetStartupInfoW(&wide);
    STARTUPINFOA startup;
    quarn_GetStartupInfoA(&startup);
    EXPECT_EQ(startup.cb, sizeof startup);
    EXPECT_EQ(startup.dwFlags, wide.dwFlags);
    EXPECT_EQ(startup.hStdOutput, wide.hStdOutput);
    for (const auto& [text, wide_text] :
         {std::pair{startup.lpTitle, wide.lpTitle}, std::pair{startup.lpDesktop, wide.lpDesktop}}) {
        ASSERT_EQ(text == nullptr, wide_text == nullptr);
        if (text != nullptr) {
            EXPECT_EQ(std::string(text), nio::narrow(wide_text));
        }
    }

    EXPECT_EQ(quarn_GetModuleHandleA(nullptr), GetModuleHandleW(nullptr));
    EXPECT_EQ(quarn_GetModuleHandleA("kernel32.dll"), GetModuleHandleW(L"kernel32.dll"));
    EXPECT_EQ(quarn_GetModuleHandleA(u8"нет.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(win32_a, modules_are_found_by_utf8_file_names)
{
    const std::wstring module = wide_path(L"модуль_模块.dll");
    ASSERT_TRUE(CopyFileW(build_file(MODULE_PROBE).c_str(), module.c_str(), TRUE));
    const HMODULE loaded = LoadLibraryW(module.c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(quarn_GetModuleHandleA(nio::narrow(module).c_str()), loaded);
    EXPECT_EQ(quarn_GetModuleHandleA(u8"модуль_模块.dll"), loaded);
    FreeLibrary(loaded);
}

// The child's arguments are the parent's text, with its quotes and
// backslashes read as Windows reads them; so are its folder and environment.
TEST_F(win32_a, a_child_gets_the_arguments_folder_and_environment_written)
{
    const struct {
        const char* written;
        const char* argument;
    } arguments[] = {
        {"plain", "plain"},
        {"\"with space\"", "with space"},
        {"\"say \\\"hi\\\"\"", "say \"hi\""},
        {u8"back\\slash\\中文", u8"back\\slash\\中文"},
        {"\"trail\\\\\"", "trail\\"},
        {"a\\\\\\\"b", "a\\\"b"},
        {u8"\"😀 αβγ\"", u8"😀 αβγ"},
    };
    std::string line = "\"" + exe_folder() + "arguments_child.exe\"";
    std::string expected;
    for (const auto& argument : arguments) {
        line += std::string(" ") + argument.written;
        expected += std::string(argument.argument) + "\n";
    }
    const std::string folder = path(u8"子 фолдер");
    ASSERT_TRUE(CreateDirectoryW(nio::widen(folder).c_str(), nullptr));
    expected += "folder " + folder + "\n";
    expected += u8"variable 值 ω\n";
    expected += u8"title 题目\n";

    const char environment[] = u8"QUARN_CHILD=值 ω\0SYSTEMROOT=C:\\windows\0";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.lpTitle = const_cast<char*>(u8"题目");
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(quarn_CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0,
                                     const_cast<char*>(environment), folder.c_str(), &startup,
                                     &process))
        << GetLastError();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);

    const HANDLE file = CreateFileW(nio::widen(folder + "\\arguments.txt").c_str(), GENERIC_READ, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char text[4096];
    DWORD read = 0;
    ReadFile(file, text, sizeof text, &read, nullptr);
    CloseHandle(file);
    EXPECT_EQ(std::string(text, read), expected);
}

// The child of ShellExecuteA is waited for through an event it sets.
TEST_F(win32_a, shell_execute_starts_a_program_with_utf8_parameters_and_folder)
{
    const std::string folder = path(u8"外壳 κέλυφος");
    ASSERT_TRUE(CreateDirectoryW(nio::widen(folder).c_str(), nullptr));
    const std::wstring event_name =
        L"quarn_shell_execute_" + std::to_wstring(GetCurrentProcessId());
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    ASSERT_NE(done, nullptr);
    SetEnvironmentVariableW(L"QUARN_CHILD_DONE", event_name.c_str());
    const std::string child = exe_folder() + "arguments_child.exe";
    const HINSTANCE started = quarn_ShellExecuteA(nullptr, "open", child.c_str(),
                                                  u8"\"第一 α\" δεύτερο", folder.c_str(), SW_HIDE);
    SetEnvironmentVariableW(L"QUARN_CHILD_DONE", nullptr);
    EXPECT_GT(reinterpret_cast<INT_PTR>(started), 32);
    EXPECT_EQ(WaitForSingleObject(done, 60000), WAIT_OBJECT_0);
    CloseHandle(done);

    const HANDLE file = CreateFileW(nio::widen(folder + "\\arguments.txt").c_str(), GENERIC_READ, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char text[4096];
    DWORD read = 0;
    ReadFile(file, text, sizeof text, &read, nullptr);
    CloseHandle(file);
    // Then the title that the system gave it.
    const std::string expected = u8"第一 α\nδεύτερο\nfolder " + folder + "\nvariable \n";
    EXPECT_EQ(std::string(text, read).substr(0, expected.size()), expected);
    EXPECT_LE(reinterpret_cast<INT_PTR>(quarn_ShellExecuteA(
                  nullptr, "open", path(u8"нет.exe").c_str(), nullptr, nullptr, SW_HIDE)),
              32);
}

DWORD format_listed(char* buffer, DWORD size, const char* message, ...)
{
    va_list arguments;
    va_start(arguments, message);
    const DWORD result =
        quarn_FormatMessageA(FORMAT_MESSAGE_FROM_STRING, message, 0, 0, buffer, size, &arguments);
    va_end(arguments);
    return result;
}

TEST(win32_a_messages, format_message_takes_and_gives_utf8)
{
    const char* message = u8"%1 и %2!s! [%3!4d!] [%4!*s!] %6!ls! %7!S! 100%%";
    // Widths count UTF-16 units, as the W function does.
    const std::string expected = u8"αβ и 中文 [  42] [     😀] ω 𝄞 100%";
    const auto size = static_cast<DWORD>(expected.size());
    const DWORD_PTR array[] = {reinterpret_cast<DWORD_PTR>(u8"αβ"),
                               reinterpret_cast<DWORD_PTR>(u8"中文"),
                               42,
                               7,
                               reinterpret_cast<DWORD_PTR>(u8"😀"),
                               reinterpret_cast<DWORD_PTR>(L"ω"),
                               reinterpret_cast<DWORD_PTR>(L"𝄞")};
    char buffer[256];
    EXPECT_EQ(quarn_FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                   message, 0, 0, buffer, sizeof buffer,
                                   reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(array))),
              size);
    EXPECT_EQ(std::string(buffer), expected);

    EXPECT_EQ(
        format_listed(buffer, sizeof buffer, message, u8"αβ", u8"中文", 42, 7, u8"😀", L"ω", L"𝄞"),
        size);
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(format_listed(buffer, size, message, u8"αβ", u8"中文", 42, 7, u8"😀", L"ω", L"𝄞"), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    char* allocated = nullptr;
    EXPECT_EQ(quarn_FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS |
                                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                   u8"%1 Ω", 0, 0, reinterpret_cast<char*>(&allocated), 0, nullptr),
              std::strlen(u8"%1 Ω"));
    ASSERT_NE(allocated, nullptr);
    EXPECT_STREQ(allocated, u8"%1 Ω");
    LocalFree(allocated);

    // A message of the system, as the W function gives it.
    wchar_t* wide = nullptr;
    const DWORD units = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
    ASSERT_GT(units, 0u);
    const std::string system = nio::narrow(std::wstring(wide, units));
    LocalFree(wide);
    EXPECT_EQ(quarn_FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                   nullptr, ERROR_FILE_NOT_FOUND, 0,
                                   reinterpret_cast<char*>(&allocated), 0, nullptr),
              system.size());
    EXPECT_EQ(std::string(allocated), system);
    LocalFree(allocated);

    // One with an insert: "%1 is not a valid Win32 application."
    const DWORD_PTR wide_program[] = {reinterpret_cast<DWORD_PTR>(L"程序.exe")};
    const DWORD inserted = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, ERROR_BAD_EXE_FORMAT, 0, reinterpret_cast<wchar_t*>(&wide), 0,
        reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(wide_program)));
    ASSERT_GT(inserted, 0u);
    const std::string system_inserted = nio::narrow(std::wstring(wide, inserted));
    LocalFree(wide);
    EXPECT_NE(system_inserted.find(u8"程序.exe"), std::string::npos);
    const DWORD_PTR program[] = {reinterpret_cast<DWORD_PTR>(u8"程序.exe")};
    EXPECT_EQ(quarn_FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                   nullptr, ERROR_BAD_EXE_FORMAT, 0, buffer, sizeof buffer,
                                   reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(program))),
              system_inserted.size());
    EXPECT_EQ(std::string(buffer), system_inserted);
}

// What a debugger would get: Windows 10 raises the UTF-16 text, Wine the text
// in the ANSI code page, converted by the system from the UTF-16 that quarn
// gave it (the UTF-8 bytes themselves would come through unchanged).
std::wstring debug_wide;
std::string debug_narrow;

LONG CALLBACK catch_debug_string(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    if (record.ExceptionCode == 0x4001000A) // DBG_PRINTEXCEPTION_WIDE_C
        debug_wide = reinterpret_cast<const wchar_t*>(record.ExceptionInformation[1]);
    else if (record.ExceptionCode == DBG_PRINTEXCEPTION_C)
        debug_narrow = reinterpret_cast<const char*>(record.ExceptionInformation[1]);
    return EXCEPTION_CONTINUE_SEARCH;
}

TEST(win32_a_messages, output_debug_string_passes_utf16)
{
    void* handler = AddVectoredExceptionHandler(1, catch_debug_string);
    quarn_OutputDebugStringA(u8"отладка 调试");
    RemoveVectoredExceptionHandler(handler);
    if (!debug_wide.empty()) {
        EXPECT_EQ(debug_wide, L"отладка 调试");
    } else {
        char ansi[256];
        ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, L"отладка 调试", -1, ansi, sizeof ansi, nullptr,
                                      nullptr),
                  0);
        EXPECT_EQ(debug_narrow, ansi);
    }
}

// The box is closed as soon as it is up; without a desktop (Wine here) it
// fails as MessageBoxW does.
HHOOK box_hook;
std::wstring box_caption;

LRESULT CALLBACK close_the_box(int code, WPARAM window, LPARAM data)
{
    if (code == HCBT_ACTIVATE) {
        wchar_t caption[256];
        GetWindowTextW(reinterpret_cast<HWND>(window), caption, 256);
        box_caption = caption;
        PostMessageW(reinterpret_cast<HWND>(window), WM_COMMAND, IDOK, 0);
    }
    return CallNextHookEx(box_hook, code, window, data);
}

TEST(win32_a_messages, message_box_shows_utf8_text)
{
    box_hook = SetWindowsHookExW(WH_CBT, close_the_box, nullptr, GetCurrentThreadId());
    ASSERT_NE(box_hook, nullptr);
    const int system = MessageBoxW(nullptr, L"текст 文本", L"заголовок 标题", MB_OK);
    const std::wstring system_caption = box_caption;
    box_caption.clear();
    EXPECT_EQ(quarn_MessageBoxA(nullptr, u8"текст 文本", u8"заголовок 标题", MB_OK), system);
    UnhookWindowsHookEx(box_hook);
    EXPECT_EQ(box_caption, system_caption);
    if (system == IDOK) {
        EXPECT_EQ(box_caption, L"заголовок 标题");
    }
}

// Under the UTF-8 code page the system's A functions take UTF-8 too: the
// two give the same results.
TEST_F(win32_a, the_same_as_the_system_under_the_utf8_code_page)
{
    if (GetACP() != CP_UTF8)
        GTEST_SKIP() << "the ANSI code page is not UTF-8";
    ASSERT_TRUE(SetCurrentDirectoryW(wide_root.c_str()));
    for (const auto& name : names)
        write_file(wide_path(name.utf16), "x");
    for (const auto& name : names) {
        SCOPED_TRACE(name.utf8);
        EXPECT_EQ(quarn_GetFileAttributesA(name.utf8), GetFileAttributesA(name.utf8));
        char ours[1024];
        char theirs[1024];
        EXPECT_EQ(quarn_GetFullPathNameA(name.utf8, 1024, ours, nullptr),
                  GetFullPathNameA(name.utf8, 1024, theirs, nullptr));
        EXPECT_STREQ(ours, theirs);
        EXPECT_EQ(quarn_GetCurrentDirectoryA(1024, ours), GetCurrentDirectoryA(1024, theirs));
        EXPECT_STREQ(ours, theirs);
        EXPECT_EQ(quarn_GetLongPathNameA(name.utf8, ours, 1024),
                  GetLongPathNameA(name.utf8, theirs, 1024));
        EXPECT_STREQ(ours, theirs);
    }
    std::vector<std::string> ours;
    std::vector<std::string> theirs;
    WIN32_FIND_DATAA entry;
    HANDLE search = quarn_FindFirstFileA("*", &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do
        ours.emplace_back(entry.cFileName);
    while (quarn_FindNextFileA(search, &entry));
    FindClose(search);
    search = FindFirstFileA("*", &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do
        theirs.emplace_back(entry.cFileName);
    while (FindNextFileA(search, &entry));
    FindClose(search);
    EXPECT_EQ(ours, theirs);

    // Not the environment functions: Wine 8's GetEnvironmentVariableA and
    // ExpandEnvironmentStringsA count UTF-16 units under the UTF-8 code
    // page, and cut the value to that many bytes.
    EXPECT_STREQ(quarn_GetCommandLineA(), GetCommandLineA());
}

} // namespace
