// Every name of the C++ functions may be a std::string, and in C++20 a
// std::u8string, as the file streams take them; each call is checked through
// the wide API. Built as C++17 and as C++20 with 64-bit file offsets.
#include <quarn/narrowio.hpp>

#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace nio = quarn::narrowio;

namespace {

// The UTF-16 forms come from the compiler, independently of the library.
const char* const folder_utf8 = "φάκελος_名前_😀";
const wchar_t* const folder_utf16 = L"φάκελος_名前_😀";
const char* const file_utf8 = "αρχείο.txt";
const wchar_t* const file_utf16 = L"αρχείο.txt";

// True for a folder as well as a file, because the attributes of both can be read; a failure of
// any kind counts as absent.
bool exists(const std::wstring& name)
{
    return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Copies the code units one by one, from char to char8_t for std::u8string, so the bytes stay the
// same UTF-8. String appears only in the return type, so each caller has to name it.
template <typename String> String text(const std::string& utf8)
{
    return String(utf8.begin(), utf8.end());
}

// A scratch folder of its own in the system's temporary folder, removed
// whatever the test's outcome.
template <typename String> class string_names : public testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temporary[MAX_PATH + 1];
        ASSERT_NE(GetTempPathW(MAX_PATH + 1, temporary), 0u);
        // GetTempPathW ends its path with a backslash, so none is added here. The process id keeps
        // programs that run at the same time in separate folders.
        wide_root = std::wstring(temporary) + L"quarn_string_names_" +
                    std::to_wstring(GetCurrentProcessId());
        // Clears what an earlier process with the same id may have left. The overload with an
        // error code is used so that a failure does not throw; CreateDirectoryW then fails if the
        // folder is still there.
        std::filesystem::remove_all(wide_root, ignored);
        ASSERT_TRUE(CreateDirectoryW(wide_root.c_str(), nullptr));
        root = nio::narrow(wide_root);
        start = nio::current_path();
    }

    void TearDown() override
    {
        // Windows does not remove a folder that is a process's current one, and a failed assertion
        // can leave the test inside its scratch folder, so the process goes back first.
        nio::chdir(start.c_str());
        std::filesystem::remove_all(wide_root, ignored);
    }

    String name(const std::string& below_root) const
    {
        return text<String>(root + "\\" + below_root);
    }
    std::wstring wide(const std::wstring& below_root) const
    {
        return wide_root + L"\\" + below_root;
    }

    std::wstring wide_root;
    std::string root;
    std::string start;
    std::error_code ignored;
};

#if defined(QUARN_NARROWIO_CHAR8)
using string_types = testing::Types<std::string, std::u8string>;
#else
using string_types = testing::Types<std::string>;
#endif
// Each typed test below runs once per type in the list. Their bodies reach the fixture's members
// through this->, because the base class depends on the type parameter.
TYPED_TEST_SUITE(string_names, string_types);

} // namespace

TYPED_TEST(string_names, files_and_folders)
{
    using String = TypeParam;
    const String folder = this->name(folder_utf8);
    const std::string inside = std::string(folder_utf8) + "\\";
    const std::wstring wide_folder = this->wide(folder_utf16);
    const std::wstring wide_file = wide_folder + L"\\" + file_utf16;

    ASSERT_EQ(nio::mkdir(folder), 0) << "errno " << errno;
    EXPECT_TRUE(exists(wide_folder));
    // Cleared so that EEXIST can only come from the second mkdir, which also covers the form with
    // a mode.
    errno = 0;
    EXPECT_EQ(nio::mkdir(folder, 0755), -1);
    EXPECT_EQ(errno, EEXIST);

    const String file = this->name(inside + file_utf8);
    std::FILE* stream = nio::fopen(file, "wb");
    ASSERT_NE(stream, nullptr) << "errno " << errno;
    std::fputs("12345", stream);
    // Reopening closes the first stream and so writes out its five bytes. Appending one more gives
    // the size of 6 checked below, which a reopen under another name would not.
    stream = nio::freopen(file, text<String>("ab"), stream);
    ASSERT_NE(stream, nullptr) << "errno " << errno;
    std::fputs("6", stream);
    std::fclose(stream);
    EXPECT_TRUE(exists(wide_file));

    struct _stat64 record;
    ASSERT_EQ(nio::stat(file, &record), 0);
    EXPECT_EQ(record.st_size, 6);
    // Mode 0 asks only whether the file exists.
    EXPECT_EQ(nio::access(file, 0), 0);
    EXPECT_EQ(nio::chmod(file, _S_IREAD | _S_IWRITE), 0);
    // Access and modification time, in seconds since 1970. The file is read again with stat
    // afterwards to see that the time was really stored.
    struct utimbuf times = {1000000000, 1000000000};
    EXPECT_EQ(nio::utime(file, &times), 0);
    ASSERT_EQ(nio::stat(file, &record), 0);
    EXPECT_EQ(record.st_mtime, 1000000000);
    EXPECT_EQ(nio::utime(file, nullptr), 0);
    const int descriptor = nio::open(file, _O_RDONLY | _O_BINARY);
    ASSERT_GE(descriptor, 0) << "errno " << errno;
    _close(descriptor);

    // From inside the folder the bare file name must resolve to the full path that the wide
    // literals give.
    ASSERT_EQ(nio::chdir(folder), 0) << "errno " << errno;
    char full[1024];
    ASSERT_EQ(nio::fullpath(full, text<String>(file_utf8), sizeof full), full);
    EXPECT_EQ(nio::widen(full), wide_file);
    // Must come before the rmdir at the end, which would fail on the current folder.
    ASSERT_EQ(nio::chdir(text<String>(this->start)), 0);

    nio::DIR* listing = nio::opendir(folder);
    ASSERT_NE(listing, nullptr) << "errno " << errno;
    int seen = 0;
    // The listing also holds "." and "..", so only entries equal to the UTF-8 name are counted,
    // and there must be exactly one.
    while (const nio::dirent* entry = nio::readdir(listing))
        seen += std::string(entry->d_name) == file_utf8;
    nio::closedir(listing);
    EXPECT_EQ(seen, 1);

    // In TMP, when that is set, as the run-time's own.
    char* temporary = nio::tempnam(folder, text<String>("π"));
    ASSERT_NE(temporary, nullptr) << "errno " << errno;
    EXPECT_NE(nio::widen(temporary).find(L"\\π"), std::wstring::npos) << temporary;
    // The name was allocated for the caller, who frees it.
    std::free(temporary);

    // Mixed with a zero-terminated name.
    const std::string renamed = this->root + "\\" + inside + "νέο.txt";
    ASSERT_EQ(nio::rename(file, renamed.c_str()), 0) << "errno " << errno;
    EXPECT_TRUE(exists(wide_folder + L"\\νέο.txt"));
    // Renames back with the argument kinds swapped, so both mixed orders are covered and the file
    // has its first name again for unlink.
    ASSERT_EQ(nio::rename(renamed.c_str(), file), 0) << "errno " << errno;
    EXPECT_EQ(nio::unlink(file), 0);
    EXPECT_FALSE(exists(wide_file));
    // unlink has just deleted the file, so an empty one is made for remove to delete.
    std::fclose(nio::fopen(file, text<String>("wb")));
    EXPECT_EQ(nio::remove(file), 0);
    EXPECT_FALSE(exists(wide_file));
    // Succeeds only on an empty folder, so each file made above must be gone by now.
    EXPECT_EQ(nio::rmdir(folder), 0);
    EXPECT_FALSE(exists(wide_folder));
}

TYPED_TEST(string_names, environment)
{
    using String = TypeParam;
    const String name = text<String>("QT_STRING_ΚΛΕΙΔΙ");
    ASSERT_EQ(nio::setenv(name, text<String>("τιμή 値"), 1), 0);
    wchar_t value[64] = {};
    EXPECT_GT(GetEnvironmentVariableW(L"QT_STRING_ΚΛΕΙΔΙ", value, 64), 0u);
    EXPECT_STREQ(value, L"τιμή 値");
    ASSERT_NE(nio::getenv(name), nullptr);
    EXPECT_STREQ(nio::getenv(name), "τιμή 値");
    // With overwrite 0 an existing variable keeps its value and the call still reports success.
    EXPECT_EQ(nio::setenv(name, "other", 0), 0);
    EXPECT_STREQ(nio::getenv(name), "τιμή 値");
    EXPECT_EQ(nio::unsetenv(name), 0);
    EXPECT_EQ(nio::getenv(name), nullptr);
}
