/*
 * Checks that the narrowio calls taking and returning UTF-8 names act on the same files, folders,
 * modules and environment as the wide Windows calls. Most tests make something through one side
 * and look at it through the other, so a conversion mistake shared by two narrow calls cannot hide
 * itself. Fixtures supply a scratch folder in both encodings (path and wide_path, root and
 * wide_root), and temporary_folder also points TMP into it. Tests that change the current folder,
 * TMP or a file's mode depend on putting it back before clean-up. errno is mostly cleared before a
 * call that must fail, because successful calls leave old values in place.
 */
#include <quarn/narrowio.h>
#include <quarn/narrowio.hpp>

#include "scratch_fixture.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace nio = quarn::narrowio;

namespace {

// One name in two encodings: utf8 goes to the calls under test, utf16 to the wide calls that check
// them. The u8 literals initialise const char*, which C++20 no longer allows by default.
struct named {
    const char* utf8;
    const wchar_t* utf16;
};

// The UTF-16 forms come from the compiler, independently of the library.
const named names[] = {
    {u8"Ελληνικά", L"Ελληνικά"},
    {u8"漢字かな", L"漢字かな"},
    {u8"😀🎉 emoji", L"😀🎉 emoji"},
};

std::wstring wide_cwd()
{
    // Not _wgetcwd: under Wine it fails past MAX_PATH.
    wchar_t buffer[32768];
    // Zero means failure and gives an empty string, which matches no expected folder, so the
    // comparison in the calling test fails.
    return GetCurrentDirectoryW(32768, buffer) != 0 ? buffer : L"";
}

bool is_folder(const std::wstring& name)
{
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so without the first
    // check a missing name would count as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_file(const std::wstring& name)
{
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // False for a missing name as well as for a folder, so EXPECT_FALSE on this after an unlink
    // means that no plain file is left.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void write_file(const std::wstring& name, const char* content)
{
    std::FILE* stream = _wfopen(name.c_str(), L"wb");
    // A fatal assertion only returns from this helper, which is why it must return void; the
    // calling test records the failure but carries on.
    ASSERT_NE(stream, nullptr);
    std::fputs(content, stream);
    std::fclose(stream);
}

// Each test works in a fresh folder of its own, named in Greek.
class folders : public scratch_fixture {
protected:
    // With a Greek root, even an ASCII leaf such as "missing" makes a non-ASCII full path, so
    // those calls also exercise the conversion.
    folders() : scratch_fixture(L"φάκελος") {}
};

// Takes each name through a whole cycle: make, make again, enter, ask for the current folder in
// each supported way, leave, remove, remove again. The wide helpers confirm each change of state
// independently.
TEST_F(folders, made_entered_and_removed_under_their_utf8_names)
{
    for (const auto& name : names) {
        SCOPED_TRACE(name.utf8);
        ASSERT_EQ(nio::mkdir(path(name.utf8).c_str()), 0) << "errno " << errno;
        EXPECT_TRUE(is_folder(wide_path(name.utf16)));
        errno = 0;
        // The overload with a mode must collide with the folder made by the one without, which
        // shows that both convert the name alike.
        EXPECT_EQ(nio::mkdir(path(name.utf8).c_str(), 0755), -1);
        EXPECT_EQ(errno, EEXIST);

        ASSERT_EQ(nio::chdir(path(name.utf8).c_str()), 0) << "errno " << errno;
        EXPECT_EQ(wide_cwd(), wide_path(name.utf16));
        const std::string expected = path(name.utf8);
        EXPECT_EQ(nio::current_path(), expected);

        char exact[1024];
        // The size counts bytes and includes the terminator, so size() + 1 is the smallest buffer
        // that works; one byte less must give ERANGE below.
        ASSERT_EQ(nio::getcwd(exact, static_cast<int>(expected.size() + 1)), exact);
        EXPECT_EQ(std::string(exact), expected);
        errno = 0;
        EXPECT_EQ(nio::getcwd(exact, static_cast<int>(expected.size())), nullptr);
        EXPECT_EQ(errno, ERANGE);

        // A null buffer makes getcwd allocate the result, which the caller releases with free. A
        // size of 0 is valid here, but not with a real buffer.
        char* own = nio::getcwd(nullptr, 0);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(std::string(own), expected);
        std::free(own);
        own = nio::getcwd(nullptr, 4096);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(std::string(own), expected);
        std::free(own);

        // Windows does not remove a folder that is a process's current one, so the test steps back
        // to the root before rmdir.
        ASSERT_EQ(nio::chdir(root.c_str()), 0);
        EXPECT_EQ(nio::rmdir(path(name.utf8).c_str()), 0) << "errno " << errno;
        EXPECT_FALSE(is_folder(wide_path(name.utf16)));
        errno = 0;
        EXPECT_EQ(nio::rmdir(path(name.utf8).c_str()), -1);
        EXPECT_EQ(errno, ENOENT);
    }
}

TEST_F(folders, fullpath_joins_the_current_folder_with_a_relative_name)
{
    // The relative names below resolve against the current folder, so it has to be the root for
    // path() to give the expected result.
    ASSERT_EQ(nio::chdir(root.c_str()), 0);
    for (const auto& name : names) {
        SCOPED_TRACE(name.utf8);
        const std::string expected = path(name.utf8);
        char buffer[1024];
        ASSERT_EQ(nio::fullpath(buffer, name.utf8, sizeof buffer), buffer);
        EXPECT_EQ(nio::widen(buffer), wide_path(name.utf16));
        // With a null buffer the size of 0 sets no limit: the result is allocated to fit and
        // belongs to the caller.
        char* own = nio::fullpath(nullptr, name.utf8, 0);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(std::string(own), expected);
        std::free(own);
        errno = 0;
        // expected.size() leaves no room for the terminator, so the call must fail instead of
        // returning a cut path.
        EXPECT_EQ(nio::fullpath(buffer, name.utf8, expected.size()), nullptr);
        EXPECT_EQ(errno, ERANGE);
    }
    char buffer[1024];
    // A null name and an empty one both stand for the current folder itself.
    ASSERT_EQ(nio::fullpath(buffer, nullptr, sizeof buffer), buffer);
    EXPECT_EQ(std::string(buffer), root);
    ASSERT_EQ(nio::fullpath(buffer, "", sizeof buffer), buffer);
    EXPECT_EQ(std::string(buffer), root);
}

// Files made through the wide run-time, listed back in UTF-8: each name
// widens to exactly the name it was made under.
TEST_F(folders, a_listing_gives_every_name_in_utf8)
{
    const std::wstring folder = wide_path(names[0].utf16);
    ASSERT_EQ(_wmkdir(folder.c_str()), 0);
    // 85 CJK characters: the 255 bytes a Linux name can have under Wine.
    std::wstring longest;
    for (int i = 0; i < 85; ++i)
        longest += L'字';
    // The emoji is a surrogate pair in UTF-16 and four bytes in UTF-8, so this name checks that
    // pairs are joined into one character and not converted half by half.
    std::vector<std::wstring> made = {longest, L"a\U0001F600b.txt", L"ünï"};
    for (const auto& name : names)
        made.push_back(std::wstring(name.utf16) + L".txt");
    for (const auto& name : made)
        write_file(folder + L"\\" + name, "x");
    // A folder among the files, named like one of them but without ".txt", shows that the listing
    // returns folders too.
    ASSERT_EQ(_wmkdir((folder + L"\\" + std::wstring(names[1].utf16)).c_str()), 0);
    made.push_back(names[1].utf16);
    made.push_back(L".");
    made.push_back(L"..");
    // A listing has no promised order, so both sides are sorted before they are compared.
    std::sort(made.begin(), made.end());

    nio::DIR* listing = nio::opendir(path(names[0].utf8).c_str());
    ASSERT_NE(listing, nullptr) << "errno " << errno;
    // The second pass must give the same names as the first, which proves that rewinddir really
    // restarts the listing. The rewind after it leaves the listing at its start for the telldir
    // check.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::wstring> listed;
        while (const nio::dirent* entry = nio::readdir(listing)) {
            // d_namlen counts UTF-8 bytes, not characters: the name of 85 CJK characters must
            // report 255.
            EXPECT_EQ(entry->d_namlen, std::strlen(entry->d_name));
            EXPECT_TRUE(nio::is_well_formed(entry->d_name));
            listed.push_back(nio::widen(entry->d_name));
        }
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, made);
        nio::rewinddir(listing);
    }
    const long first = nio::telldir(listing);
    // The name is copied into a string because later readdir calls may reuse the entry.
    const std::string name = nio::readdir(listing)->d_name;
    nio::readdir(listing);
    // Two entries have been read since the position was saved; after seeking back, the next read
    // must return the first of them again.
    nio::seekdir(listing, first);
    EXPECT_EQ(nio::readdir(listing)->d_name, name);
    EXPECT_EQ(nio::closedir(listing), 0);

    errno = 0;
    EXPECT_EQ(nio::opendir(path("missing").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// Bytes that cannot occur in UTF-8 do not make a call fail: each is turned into U+FFFD on the way
// to the wide call. The listing then returns that character, not the original byte.
TEST_F(folders, ill_formed_names_become_replacement_characters)
{
    ASSERT_EQ(nio::mkdir(path("a\xFF").c_str()), 0);
    EXPECT_TRUE(is_folder(wide_path(L"a\uFFFD")));
    nio::DIR* listing = nio::opendir(root.c_str());
    ASSERT_NE(listing, nullptr);
    std::vector<std::string> listed;
    while (const nio::dirent* entry = nio::readdir(listing))
        listed.push_back(entry->d_name);
    nio::closedir(listing);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "a\xEF\xBF\xBD"), listed.end());
    // A different bad byte reaches the same folder, since 0xFE and 0xFF both become U+FFFD.
    // Distinct ill-formed names can therefore collide.
    EXPECT_EQ(nio::rmdir(path("a\xFE").c_str()), 0);
    EXPECT_FALSE(is_folder(wide_path(L"a\uFFFD")));
}

// Nested folders past MAX_PATH, each level made and entered by name.
TEST_F(folders, paths_longer_than_260_units)
{
    const std::string level = u8"κατάλογος_目录_😀_0123456789"; // 27 units
    std::string deep = root;
    std::wstring wide_deep = wide_root;
    // Each level adds 27 units with its backslash, so from a shorter root the loop stops between
    // 300 and 326 units. Both strings must grow together, because the checks below compare one
    // with the other.
    while (wide_deep.size() < 300) {
        deep += "\\" + level;
        wide_deep += L"\\" + nio::widen(level);
        ASSERT_EQ(nio::mkdir(deep.c_str()), 0) << "errno " << errno;
    }
    EXPECT_TRUE(is_folder(wide_deep));
    const std::string file = deep + u8"\\αρχείο.txt";
    const int descriptor = nio::open(file.c_str(), _O_CREAT | _O_WRONLY, _S_IREAD | _S_IWRITE);
    // The file is opened by its full path while the current folder is still elsewhere, so the long
    // path itself is what gets tested.
    ASSERT_GE(descriptor, 0) << "errno " << errno;
    EXPECT_EQ(_write(descriptor, "deep", 4), 4);
    _close(descriptor);
    EXPECT_TRUE(is_file(wide_deep + L"\\αρχείο.txt"));
    EXPECT_EQ(nio::access(file.c_str(), 0), 0);

    char buffer[2048];
    ASSERT_EQ(nio::fullpath(buffer, file.c_str(), sizeof buffer), buffer);
    EXPECT_EQ(nio::widen(buffer), wide_deep + L"\\αρχείο.txt");
    char* own = nio::fullpath(nullptr, file.c_str(), 0);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(std::string(own), file);
    std::free(own);

    // Under Wine a current folder of about 425 units or more damages the
    // process (the guide's Wine notes): this one stays below.
    ASSERT_LT(wide_deep.size(), 425u) << "the build folder is too deep for this test";
    ASSERT_EQ(nio::chdir(deep.c_str()), 0) << "errno " << errno;
    EXPECT_EQ(wide_cwd(), wide_deep);
    EXPECT_EQ(nio::current_path(), deep);
    own = nio::getcwd(nullptr, 0);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(std::string(own), deep);
    std::free(own);
    ASSERT_EQ(nio::getcwd(buffer, sizeof buffer), buffer);
    EXPECT_EQ(std::string(buffer), deep);
    // Leaves the deep folder through the wide run-time, because Windows would not let it be
    // removed while it is current.
    ASSERT_EQ(_wchdir(start.c_str()), 0);

    nio::DIR* listing = nio::opendir(deep.c_str());
    ASSERT_NE(listing, nullptr) << "errno " << errno;
    bool found = false;
    while (const nio::dirent* entry = nio::readdir(listing))
        found = found || std::string(entry->d_name) == u8"αρχείο.txt";
    nio::closedir(listing);
    EXPECT_TRUE(found);
    EXPECT_EQ(nio::unlink(file.c_str()), 0);
    EXPECT_FALSE(is_file(wide_deep + L"\\αρχείο.txt"));
}

// Follows one file per name from absent to created, read-only, writable, re-dated, read back and
// deleted. _wstat64 on the wide name checks what each narrow call did.
TEST_F(folders, descriptors_access_modes_and_times_of_named_files)
{
    for (const auto& name : names) {
        SCOPED_TRACE(name.utf8);
        const std::string file = path(name.utf8);
        const std::wstring wide_file = wide_path(name.utf16);
        errno = 0;
        EXPECT_EQ(nio::access(file.c_str(), 0), -1);
        EXPECT_EQ(errno, ENOENT);

        // _O_EXCL turns an existing file into an error, so success here means the file is new, and
        // the same flags must fail with EEXIST further down.
        const int descriptor = nio::open(file.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                                         _S_IREAD | _S_IWRITE);
        ASSERT_GE(descriptor, 0) << "errno " << errno;
        EXPECT_EQ(_write(descriptor, "12345", 5), 5);
        EXPECT_EQ(_close(descriptor), 0);
        struct _stat64 record;
        ASSERT_EQ(_wstat64(wide_file.c_str(), &record), 0);
        EXPECT_EQ(record.st_size, 5);
        EXPECT_EQ(nio::open(file.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY, _S_IREAD), -1);
        EXPECT_EQ(errno, EEXIST);

        // X_OK asks only whether the file exists.
        EXPECT_EQ(nio::access(file.c_str(), 0), 0);
        EXPECT_EQ(nio::access(file.c_str(), 1), 0);
        // Mode 6 asks for reading (4) and writing (2) together.
        EXPECT_EQ(nio::access(file.c_str(), 6), 0);

        // Without _S_IWRITE the file becomes read-only. Write access has to be given back below,
        // because Windows refuses to delete a read-only file and the unlink at the end would fail.
        ASSERT_EQ(nio::chmod(file.c_str(), _S_IREAD), 0);
        ASSERT_EQ(_wstat64(wide_file.c_str(), &record), 0);
        EXPECT_EQ(record.st_mode & _S_IWRITE, 0);
        errno = 0;
        EXPECT_EQ(nio::access(file.c_str(), 2), -1);
        EXPECT_EQ(errno, EACCES);
        ASSERT_EQ(nio::chmod(file.c_str(), _S_IREAD | _S_IWRITE), 0);
        EXPECT_EQ(nio::access(file.c_str(), 2), 0);

        // The first value is the access time and the second the modification time; only the second
        // is checked.
        struct _utimbuf times = {1000000000, 1200000000};
        ASSERT_EQ(nio::utime(file.c_str(), &times), 0) << "errno " << errno;
        ASSERT_EQ(_wstat64(wide_file.c_str(), &record), 0);
        EXPECT_EQ(record.st_mtime, 1200000000);
        // The same call must also accept the POSIX structure. Its time differs from the one
        // before, so a call that did nothing would be noticed.
        struct utimbuf posix_times = {1000000000, 1300000000};
        ASSERT_EQ(nio::utime(file.c_str(), &posix_times), 0);
        ASSERT_EQ(_wstat64(wide_file.c_str(), &record), 0);
        EXPECT_EQ(record.st_mtime, 1300000000);
        // A null pointer means the current time, which must be later than the value just set.
        ASSERT_EQ(nio::utime(file.c_str(), nullptr), 0);
        ASSERT_EQ(_wstat64(wide_file.c_str(), &record), 0);
        EXPECT_GT(record.st_mtime, 1300000000);

        const int reading = nio::open(file.c_str(), _O_RDONLY | _O_BINARY);
        ASSERT_GE(reading, 0);
        // Zero-filled and longer than the 5 bytes read, so the content is terminated for the
        // string comparison.
        char content[8] = {};
        EXPECT_EQ(_read(reading, content, sizeof content), 5);
        EXPECT_STREQ(content, "12345");
        _close(reading);

        EXPECT_EQ(nio::unlink(file.c_str()), 0);
        EXPECT_FALSE(is_file(wide_file));
        EXPECT_EQ(nio::unlink(file.c_str()), -1);
        EXPECT_EQ(errno, ENOENT);
    }
}

// Each call with a null name fails with EINVAL and changes nothing; an empty
// name gets what the wide run-time answers for an empty name.
TEST_F(folders, null_and_empty_names)
{
    // A known starting folder lets the check after the loop show that no call, chdir included,
    // moved the process.
    ASSERT_EQ(nio::chdir(root.c_str()), 0);
    // Pairs a narrow call with its wide counterpart, whose answer for an empty name is the
    // reference. The lambdas capture nothing, so they convert to plain function pointers.
    struct case_ {
        const char* what;
        int (*call)(const char*);
        int (*wide)(const wchar_t*);
    };
    const case_ cases[] = {
        {"mkdir", [](const char* n) { return nio::mkdir(n); },
         [](const wchar_t* n) { return _wmkdir(n); }},
        {"mkdir mode", [](const char* n) { return nio::mkdir(n, 0700); },
         [](const wchar_t* n) { return _wmkdir(n); }},
        {"rmdir", [](const char* n) { return nio::rmdir(n); },
         [](const wchar_t* n) { return _wrmdir(n); }},
        {"chdir", [](const char* n) { return nio::chdir(n); },
         [](const wchar_t* n) { return _wchdir(n); }},
        {"unlink", [](const char* n) { return nio::unlink(n); },
         [](const wchar_t* n) { return _wunlink(n); }},
        {"access", [](const char* n) { return nio::access(n, 0); },
         [](const wchar_t* n) { return _waccess(n, 0); }},
        {"chmod", [](const char* n) { return nio::chmod(n, _S_IREAD); },
         [](const wchar_t* n) { return _wchmod(n, _S_IREAD); }},
        {"utime",
         [](const char* n) { return nio::utime(n, static_cast<const _utimbuf*>(nullptr)); },
         [](const wchar_t* n) { return _wutime(n, nullptr); }},
        {"open", [](const char* n) { return nio::open(n, _O_RDONLY); },
         [](const wchar_t* n) { return _wopen(n, _O_RDONLY); }},
        {"quarn_open", [](const char* n) { return quarn_open(n, _O_CREAT | _O_RDONLY, _S_IREAD); },
         [](const wchar_t* n) { return _wopen(n, _O_CREAT | _O_RDONLY, _S_IREAD); }},
        {"quarn_mkdir", [](const char* n) { return quarn_mkdir(n, 0700); },
         [](const wchar_t* n) { return _wmkdir(n); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_EQ(c.call(nullptr), -1);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        const int wide_result = c.wide(L"");
        // Saved at once, because the narrow call that follows overwrites errno.
        const int wide_errno = errno;
        errno = 0;
        EXPECT_EQ(c.call(""), wide_result);
        EXPECT_EQ(errno, wide_errno);
    }
    EXPECT_EQ(wide_cwd(), wide_root);

    errno = 0;
    EXPECT_EQ(nio::opendir(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(nio::readdir(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(nio::closedir(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    // rewinddir returns nothing, so errno is the only sign of the error.
    nio::rewinddir(nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(nio::telldir(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    char buffer[16];
    errno = 0;
    // A real buffer of size 0 is an invalid argument, not a buffer that is too small: EINVAL, not
    // ERANGE.
    EXPECT_EQ(nio::getcwd(buffer, 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(nio::fullpath(buffer, "x", 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(nio::opendir(""), nullptr);
    EXPECT_NE(errno, 0);
}

// Adds a non-ASCII temporary folder inside the scratch folder and names it in TMP for the length
// of one test.
class temporary_folder : public folders {
protected:
    void SetUp() override
    {
        folders::SetUp();
        wchar_t value[1024];
        // The call returns 0 when TMP is unset, and also when it is empty; both are treated as
        // unset when the old value is put back.
        had_tmp = GetEnvironmentVariableW(L"TMP", value, 1024) != 0;
        if (had_tmp)
            old_tmp = value;
        wide_temp = wide_path(L"临时 ελ 😀");
        ASSERT_EQ(_wmkdir(wide_temp.c_str()), 0);
        // This changes the process's environment block, but not the copy that the run-time keeps
        // for itself.
        SetEnvironmentVariableW(L"TMP", wide_temp.c_str());
    }

    void TearDown() override
    {
        // A null value deletes the variable, which is the right way back when there was none.
        SetEnvironmentVariableW(L"TMP", had_tmp ? old_tmp.c_str() : nullptr);
        folders::TearDown();
    }

    // Counts plain files only; "." and ".." are folders and drop out. A search that cannot start
    // counts as 0.
    std::size_t files_in_temp() const
    {
        std::size_t count = 0;
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW((wide_temp + L"\\*").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE)
            return 0;
        // FindFirstFileW has already filled in the first entry, so it is counted before the next
        // one is requested.
        do
            count += (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        while (FindNextFileW(search, &entry));
        FindClose(search);
        return count;
    }

    std::wstring wide_temp;
    // Meaningful only while had_tmp is true.
    std::wstring old_tmp;
    bool had_tmp = false;
};

TEST_F(temporary_folder, tmpfile_lives_in_a_non_ascii_temporary_folder_until_closed)
{
    std::FILE* stream = nio::tmpfile();
    ASSERT_NE(stream, nullptr) << "errno " << errno;
    // The file is visible in the folder TMP names while the stream is open, and closing the stream
    // must delete it.
    EXPECT_EQ(files_in_temp(), 1u);
    EXPECT_EQ(std::fputs("temporary", stream), 0);
    // C requires a repositioning call between writing to a stream and reading from it.
    std::rewind(stream);
    char text[16] = {};
    EXPECT_NE(std::fgets(text, sizeof text, stream), nullptr);
    EXPECT_STREQ(text, "temporary");
    std::fclose(stream);
    EXPECT_EQ(files_in_temp(), 0u);

    std::FILE* from_c = quarn_tmpfile();
    ASSERT_NE(from_c, nullptr);
    std::fclose(from_c);
    EXPECT_EQ(files_in_temp(), 0u);
}

TEST_F(temporary_folder, tempnam_names_a_new_file_in_a_non_ascii_folder)
{
    const std::string folder = nio::narrow(wide_temp);
    char* name = nio::tempnam(folder.c_str(), u8"π");
    ASSERT_NE(name, nullptr) << "errno " << errno;
    const std::wstring wide_name = nio::widen(name);
    // rfind with position 0 can match only at the very start, so this is a starts-with test: 0 if
    // the name begins with the folder and prefix, npos if not.
    EXPECT_EQ(wide_name.rfind(wide_temp + L"\\π", 0), 0u) << name;
    std::free(name);

    // No folder: the one TMP names.
    name = nio::tempnam(nullptr, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(nio::widen(name).rfind(wide_temp, 0), 0u) << name;
    std::free(name);
}

// GetTempFileNameW takes a folder of at most MAX_PATH - 14 units; Wine's
// writes past its caller's MAX_PATH buffer for a longer one, and the
// run-time's _wtempnam, which gives it TMP (or its folder argument), then
// overruns its own stack. Both functions refuse such a folder.
TEST_F(temporary_folder, temporary_folders_too_long_for_a_name_are_refused)
{
    // Nested, so that no single name passes 255 bytes on the Linux side.
    const auto folder_of = [&](std::size_t units) {
        std::wstring folder = wide_temp;
        while (folder.size() < units) {
            // One unit is kept for the backslash. From a folder of 60 units to 246, the first step
            // adds 1 + 100 and reaches 161, the second has 84 left and ends at exactly 246. A name
            // of 100 "λ" takes 200 bytes in UTF-8.
            const std::size_t units_left = units - folder.size() - 1;
            folder += L"\\" + std::wstring(std::min<std::size_t>(units_left, 100), L'λ');
            _wmkdir(folder.c_str()); // the shorter ones share their first folders
            EXPECT_TRUE(is_folder(folder));
        }
        return folder;
    };
    // MAX_PATH is 260, so this is 246 units, the longest folder accepted; the two below have 250
    // and 300.
    const std::wstring fits = folder_of(MAX_PATH - 14);
    const std::wstring too_long[] = {folder_of(MAX_PATH - 10), folder_of(MAX_PATH + 40)};
    ASSERT_EQ(fits.size(), std::size_t{MAX_PATH - 14});
    // _wtempnam reads the run-time's own copy of the environment, which
    // only _wputenv changes (with the process's block).
    const auto set_tmp = [](const std::wstring& folder) { _wputenv((L"TMP=" + folder).c_str()); };

    // At the limit both functions must still work, which shows that the refusals below are not too
    // strict.
    set_tmp(fits);
    std::FILE* stream = nio::tmpfile();
    ASSERT_NE(stream, nullptr) << "errno " << errno;
    std::fclose(stream);
    char* name = nio::tempnam(nullptr, "q");
    ASSERT_NE(name, nullptr) << "errno " << errno;
    EXPECT_EQ(nio::widen(name).rfind(fits, 0), 0u) << name;
    std::free(name);

    // Given such a folder, the run-time's own _wtempnam overruns its stack
    // under Wine and may end the process with exit code 0, which would pass
    // for success: the calls run in a child, which must reach its own end.
    // The child's output goes through a file in the ANSI temporary folder.
    set_tmp(had_tmp ? old_tmp : L"");
    // The child must exit with 42, so an early end with code 0 does not match. In the block,
    // faults collects a line for each call that was not refused, and its text goes to stderr to
    // explain a failure.
    EXPECT_EXIT(
        {
            std::string faults;
            const auto expect_refused = [&](const char* what, bool refused) {
                // Refused means a null result together with ENOENT. Only fault lines contain the
                // word "errno", which the final search looks for; the headings with the folder's
                // length do not count as faults.
                if (!refused || errno != ENOENT)
                    faults += std::string(what) + " errno " + std::to_string(errno) + "\n";
                errno = 0;
            };
            for (const std::wstring& folder : too_long) {
                faults += "TMP of " + std::to_string(folder.size()) + " units:\n";
                set_tmp(folder);
                errno = 0;
                expect_refused("tmpfile", nio::tmpfile() == nullptr);
                expect_refused("tempnam", nio::tempnam(nullptr, "q") == nullptr);
                // The folder argument is short enough here, but TMP is still too long, and that
                // alone must be enough for a refusal.
                expect_refused("tempnam(folder)",
                               nio::tempnam(nio::narrow(fits).c_str(), "q") == nullptr);
                expect_refused("quarn_tempnam", quarn_tempnam(nullptr, "q") == nullptr);
                // With TMP short again, the folder argument is the only thing left that can cause
                // the next refusal.
                set_tmp(wide_temp);
                expect_refused("tempnam(long folder)",
                               nio::tempnam(nio::narrow(folder).c_str(), "q") == nullptr);
            }
            std::fputs(faults.c_str(), stderr);
            std::exit(faults.find("errno") == std::string::npos ? 42 : 1);
        },
        testing::ExitedWithCode(42), "");
}

TEST(temporary_names, tmpnam_gives_a_fresh_name_in_either_buffer)
{
    char buffer[L_tmpnam];
    ASSERT_EQ(nio::tmpnam(buffer), buffer);
    EXPECT_GT(std::strlen(buffer), 0u);
    const std::wstring wide = nio::widen(buffer);
    // tmpnam only makes up a name and creates nothing, so no file may exist under it yet.
    EXPECT_EQ(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
    // Without a buffer the result is not the caller's to free, unlike that of tempnam. It must
    // differ from the name given just before.
    char* own = nio::tmpnam(nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_STRNE(own, buffer);
}

// The module is copied into a folder with a non-ASCII name, under a
// non-ASCII name, so that only the UTF-8 path reaches it.
TEST_F(folders, modules_load_and_report_their_utf8_paths)
{
    const std::wstring folder = wide_path(L"πρόσθετα 插件 🔌");
    ASSERT_EQ(_wmkdir(folder.c_str()), 0);
    const std::wstring wide_module = folder + L"\\μονάδα.dll";
    // The source is a relative name, so the tests must run in the folder that holds
    // module_probe.dll. TRUE makes the copy fail if the target already exists.
    ASSERT_TRUE(CopyFileW(L"module_probe.dll", wide_module.c_str(), TRUE));
    const std::string module = nio::narrow(wide_module);

    HMODULE loaded = quarn_LoadLibraryA(module.c_str());
    ASSERT_NE(loaded, nullptr) << GetLastError();
    using probe = int (*)();
    // The step through void* avoids compiler warnings about casting between unrelated function
    // types.
    const auto function = reinterpret_cast<probe>(
        reinterpret_cast<void*>(GetProcAddress(loaded, "quarn_module_probe")));
    ASSERT_NE(function, nullptr);
    // Calling into the module proves that the copied file was really loaded, not just that a
    // handle came back.
    EXPECT_EQ(function(), 42);

    char buffer[1024];
    const DWORD length = quarn_GetModuleFileNameA(loaded, buffer, sizeof buffer);
    // The returned length is in UTF-8 bytes, without the terminator.
    EXPECT_EQ(length, module.size());
    EXPECT_EQ(nio::widen(buffer), wide_module);

    // Cut inside the last character, "ά" (2 bytes) of "μονάδα": whole
    // characters only, terminated.
    const DWORD cut = static_cast<DWORD>(module.size() - std::strlen(u8"α.dll"));
    SetLastError(0);
    // "α.dll" takes 6 bytes, so cut equals the path's length up to and including "δ". The
    // terminator needs one byte, which leaves room for only half of "δ"; the whole letter is
    // dropped and cut - 2 bytes of text remain. The return value is the buffer size, as with the
    // wide function.
    EXPECT_EQ(quarn_GetModuleFileNameA(loaded, buffer, cut), cut);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(buffer), module.substr(0, cut - 2));
    SetLastError(0);
    EXPECT_EQ(quarn_GetModuleFileNameA(loaded, buffer, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // Loading the same file again gives the same handle and raises its reference count, so two
    // FreeLibrary calls are needed. Until the last one, Windows keeps the file in use and the
    // scratch folder could not be removed.
    HMODULE again = quarn_LoadLibraryExA(module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    EXPECT_EQ(again, loaded);
    FreeLibrary(again);
    FreeLibrary(loaded);

    SetLastError(0);
    EXPECT_EQ(quarn_LoadLibraryA((module + "x").c_str()), nullptr);
    EXPECT_NE(GetLastError(), 0u);
    SetLastError(0);
    EXPECT_EQ(quarn_LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(quarn_LoadLibraryExA(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(quarn_GetModuleFileNameA(nullptr, nullptr, 10), 0u);
}

// A null module means the running program. The system's wide path is the reference for both
// executable_path and the C function.
TEST(executable, path_is_the_systems_in_utf8)
{
    wchar_t wide[32768];
    const DWORD units = GetModuleFileNameW(nullptr, wide, 32768);
    ASSERT_GT(units, 0u);
    // The string is built from the returned count of units.
    EXPECT_EQ(nio::widen(nio::executable_path()), std::wstring(wide, units));
    char buffer[1024];
    EXPECT_EQ(quarn_GetModuleFileNameA(nullptr, buffer, sizeof buffer),
              nio::executable_path().size());
    EXPECT_EQ(std::string(buffer), nio::executable_path());
}

} // namespace
