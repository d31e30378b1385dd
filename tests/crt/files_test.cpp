#include <quarn/narrowio.hpp>

#include <gtest/gtest.h>

#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace nio = quarn::narrowio;

namespace {

struct named {
    const char* utf8;
    const wchar_t* utf16;
};

// The UTF-16 forms come from the compiler, independently of the library.
const named non_ascii_names[] = {
    {u8"αλφάβητο.txt", L"αλφάβητο.txt"},
    {u8"漢字かな交じり.txt", L"漢字かな交じり.txt"},
    {u8"😀🎉 party.txt", L"😀🎉 party.txt"},
    {u8"Ünïcødé – ñ.txt", L"Ünïcødé – ñ.txt"},
};

std::vector<std::wstring> list_directory(const std::wstring& directory)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

void remove_directory(const std::wstring& directory)
{
    for (const auto& name : list_directory(directory))
        _wremove((directory + L"\\" + name).c_str());
    _wrmdir(directory.c_str());
}

std::string read_all(std::FILE* stream)
{
    std::string text;
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        text.append(buffer, n);
    return text;
}

// Each test works in a fresh directory of its own, so that a listing shows
// exactly the files the test made.
class files : public testing::Test {
protected:
    void SetUp() override
    {
        directory =
            std::string("work_") + testing::UnitTest::GetInstance()->current_test_info()->name();
        wide_directory.assign(directory.begin(), directory.end());
        remove_directory(wide_directory);
        ASSERT_EQ(_wmkdir(wide_directory.c_str()), 0);
    }

    void TearDown() override { remove_directory(wide_directory); }

    std::string path(const std::string& name) const { return directory + "/" + name; }
    std::vector<std::wstring> listing() const { return list_directory(wide_directory); }

    void create(const std::string& name, const std::string& content) const
    {
        std::FILE* stream = nio::fopen(path(name).c_str(), "wb");
        ASSERT_NE(stream, nullptr) << "errno " << errno;
        EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), stream), content.size());
        EXPECT_EQ(std::fclose(stream), 0);
    }

    std::string directory;
    std::wstring wide_directory;
};

class file_names : public files {
protected:
    // Creates, reopens, stats, renames and removes one file, checking after
    // each step that the directory holds exactly the expected name.
    void exercise(const std::string& name, const std::wstring& wide_name,
                  const std::string& new_name, const std::wstring& wide_new_name)
    {
        const std::string content = "content of " + name;
        std::FILE* stream = nio::fopen(path(name).c_str(), "wb");
        ASSERT_NE(stream, nullptr) << "errno " << errno;
        std::fputs(content.c_str(), stream);
        EXPECT_EQ(listing(), std::vector<std::wstring>{wide_name});

        stream = nio::freopen(path(name).c_str(), "rb", stream);
        ASSERT_NE(stream, nullptr) << "errno " << errno;
        EXPECT_EQ(read_all(stream), content);
        std::fclose(stream);

        struct _stat64 record;
        ASSERT_EQ(nio::stat(path(name).c_str(), &record), 0) << "errno " << errno;
        EXPECT_EQ(record.st_size, static_cast<std::int64_t>(content.size()));

        ASSERT_EQ(nio::rename(path(name).c_str(), path(new_name).c_str()), 0) << "errno " << errno;
        EXPECT_EQ(listing(), std::vector<std::wstring>{wide_new_name});
        EXPECT_EQ(nio::stat(path(name).c_str(), &record), -1);

        EXPECT_EQ(nio::remove(path(new_name).c_str()), 0) << "errno " << errno;
        EXPECT_TRUE(listing().empty());
    }
};

TEST_F(file_names, non_ascii_names_are_created_and_found_under_the_same_name)
{
    for (const auto& original : non_ascii_names) {
        for (const auto& renamed : non_ascii_names) {
            if (&renamed == &original)
                continue;
            SCOPED_TRACE(std::string(original.utf8) + " to " + renamed.utf8);
            exercise(original.utf8, original.utf16, renamed.utf8, renamed.utf16);
        }
    }
}

TEST_F(file_names, ill_formed_utf8_names_the_file_with_replacement_characters)
{
    exercise("bad\xFF"
             "byte.txt",
             L"bad\uFFFDbyte.txt", "cut\xE2\x82", L"cut\uFFFD");
}

// A name of 256 bytes takes the heap path of the name's converter where 255
// bytes fit inline; both must open the same file. Each component stays below
// the 255 bytes a Linux file name may take, so the directory carries part of
// the length.
TEST_F(file_names, names_of_255_and_256_bytes_work_alike)
{
    struct filler {
        const char* utf8;
        const wchar_t* utf16;
    };
    const filler fillers[] = {{"a", L"a"}, {u8"λ", L"λ"}, {u8"字", L"字"}, {u8"😀", L"😀"}};
    for (std::size_t total : {255, 256}) {
        for (const auto& fill : fillers) {
            std::string name;
            std::wstring wide_name;
            const std::size_t component = total - directory.size() - 1;
            while (name.size() + std::strlen(fill.utf8) < component) {
                name += fill.utf8;
                wide_name += fill.utf16;
            }
            const std::size_t padding = component - name.size();
            name.append(padding, 'x');
            wide_name.append(padding, L'x');
            std::string new_name = name;
            new_name.back() = 'y';
            std::wstring wide_new_name = wide_name;
            wide_new_name.back() = L'y';
            ASSERT_EQ(path(name).size(), total);
            SCOPED_TRACE(testing::Message() << total << " bytes of " << fill.utf8);
            exercise(name, wide_name, new_name, wide_new_name);
        }
    }
}

TEST_F(files, a_wide_name_opened_directly_is_found_by_its_utf8_name)
{
    std::FILE* stream = nio::detail::wfopen((wide_directory + L"/ωμέγα.txt").c_str(), L"wb");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    EXPECT_EQ(nio::remove(path(u8"ωμέγα.txt").c_str()), 0);
    EXPECT_TRUE(listing().empty());
}

// Modes of 16 bytes and more no longer fit the mode's inline array. Each of
// these is read differently by the run-time if its tail is lost.
TEST_F(files, long_modes_reach_the_run_time_whole)
{
    struct mode_case {
        std::string mode;
        bool write_newline;
        std::int64_t size;
    };
    const mode_case cases[] = {
        {"w", true, 2},                              // text mode: CR LF
        {"w" + std::string(15, ' ') + "b", true, 1}, // the trailing b makes it binary
        {"w, ccs=UTF-16LE", false, 2},               // 15 bytes; a byte-order mark is written
        {"w+, ccs=UTF-16LE", false, 2},              // 16 bytes; cut short it is rejected
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode \"" + c.mode + "\"");
        std::FILE* stream = nio::fopen(path("mode.txt").c_str(), c.mode.c_str());
        ASSERT_NE(stream, nullptr) << "errno " << errno;
        if (c.write_newline)
            std::fputc('\n', stream);
        std::fclose(stream);
        struct _stat64 record;
        ASSERT_EQ(nio::stat(path("mode.txt").c_str(), &record), 0);
        EXPECT_EQ(record.st_size, c.size);
    }
}

// Empty strings arrive as empty strings: the run-time then looks for a file
// with an empty name, or rejects an empty mode. (Wine's run-time would crash
// on a null mode, so getting EINVAL back also shows the mode was not null.)
TEST_F(files, empty_name_and_mode_reach_the_run_time_as_empty_strings)
{
    create("exists.txt", "x");

    errno = 0;
    EXPECT_EQ(nio::fopen("", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);

    errno = 0;
    EXPECT_EQ(nio::fopen(path("exists.txt").c_str(), ""), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

// A null name, mode, path or stream gets the run-time's documented answer to
// an invalid argument and never reaches the run-time itself, whose Wine
// version deletes the file on a null new name and faults on a null mode or
// stream.
TEST_F(files, null_arguments_are_invalid_and_change_nothing)
{
    create("kept.txt", "still here");
    const std::string kept = path("kept.txt");
    FILE* const open_stream = nio::fopen(kept.c_str(), "rb");
    ASSERT_NE(open_stream, nullptr);
    struct _stat64 record64;
    struct _stat64i32 record32;

    const std::pair<const char*, std::function<long long()>> calls[] = {
        {"fopen(null, mode)",
         [] { return reinterpret_cast<long long>(nio::fopen(nullptr, "rb")); }},
        {"fopen(name, null)",
         [&] { return reinterpret_cast<long long>(nio::fopen(kept.c_str(), nullptr)); }},
        {"freopen(null, mode)",
         [&] { return reinterpret_cast<long long>(nio::freopen(nullptr, "rb", open_stream)); }},
        {"freopen(name, null)",
         [&] {
             return reinterpret_cast<long long>(nio::freopen(kept.c_str(), nullptr, open_stream));
         }},
        {"remove(null)", [] { return static_cast<long long>(nio::remove(nullptr)); }},
        {"rename(null, name)",
         [&] { return static_cast<long long>(nio::rename(nullptr, kept.c_str())); }},
        {"rename(name, null)",
         [&] { return static_cast<long long>(nio::rename(kept.c_str(), nullptr)); }},
        {"stat64(null)", [&] { return static_cast<long long>(nio::stat(nullptr, &record64)); }},
        {"stat64i32(null)", [&] { return static_cast<long long>(nio::stat(nullptr, &record32)); }},
        {"stat64(name, null)",
         [&] {
             return static_cast<long long>(
                 nio::stat(kept.c_str(), static_cast<struct _stat64*>(nullptr)));
         }},
        {"stat64i32(name, null)",
         [&] {
             return static_cast<long long>(
                 nio::stat(kept.c_str(), static_cast<struct _stat64i32*>(nullptr)));
         }},
        {"stat(name, null struct stat)",
         [&] {
             return static_cast<long long>(
                 nio::stat(kept.c_str(), static_cast<struct stat*>(nullptr)));
         }},
        {"fseek(null)", [] { return static_cast<long long>(nio::fseek(nullptr, 0, SEEK_SET)); }},
        {"ftell(null)", [] { return static_cast<long long>(nio::ftell(nullptr)); }},
        {"detail::fseek(null)",
         [] { return static_cast<long long>(nio::detail::fseek(nullptr, 0, SEEK_SET)); }},
        {"detail::ftell(null)",
         [] { return static_cast<long long>(std::streamoff(nio::detail::ftell(nullptr))); }},
    };
    for (const auto& [label, call] : calls) {
        errno = 0;
        const long long result = call();
        // The opening calls fail with a null stream, the others with -1.
        const long long failure = std::strstr(label, "open(") != nullptr ? 0 : -1;
        EXPECT_EQ(result, failure) << label;
        EXPECT_EQ(errno, EINVAL) << label;
    }
    EXPECT_EQ(read_all(open_stream), "still here");
    std::fclose(open_stream);
    EXPECT_EQ(listing(), std::vector<std::wstring>{L"kept.txt"});
}

template <typename Record> struct record_sizes {
    std::size_t accepted;
    std::vector<std::size_t> rejected;
};

template <typename Record>
void expect_record_size_guard(const std::string& existing, const record_sizes<Record>& sizes,
                              std::int64_t file_size)
{
    for (std::size_t size : sizes.rejected) {
        SCOPED_TRACE(testing::Message() << "record size " << size);
        Record record;
        std::memset(&record, 0xA5, sizeof record);
        Record untouched = record;
        errno = 0;
        EXPECT_EQ(nio::detail::stat(existing.c_str(), &record, size), 22);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0) << "the record was written";

        // The guard comes first: a missing file does not change the answer.
        errno = 0;
        EXPECT_EQ(nio::detail::stat("missing.txt", &record, size), 22);
        EXPECT_EQ(errno, EINVAL);
    }
    Record record;
    std::memset(&record, 0xA5, sizeof record);
    EXPECT_EQ(nio::detail::stat(existing.c_str(), &record, sizes.accepted), 0);
    EXPECT_EQ(record.st_size, file_size);
}

TEST_F(files, stat_rejects_a_record_of_the_wrong_size)
{
    create(u8"größe.txt", "12345");
    const std::string existing = path(u8"größe.txt");
    expect_record_size_guard<struct _stat64>(existing, {56, {48, 0, 55, 57, 64}}, 5);
    expect_record_size_guard<struct _stat64i32>(existing, {48, {56, 0, 47, 49}}, 5);
}

TEST_F(files, stat_of_a_missing_file_gives_the_run_time_failure)
{
    struct _stat64 record64;
    errno = 0;
    EXPECT_EQ(nio::stat(path(u8"fehlt.txt").c_str(), &record64), -1);
    EXPECT_EQ(errno, ENOENT);

    struct _stat64i32 record32;
    errno = 0;
    EXPECT_EQ(nio::stat(path(u8"fehlt.txt").c_str(), &record32), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(files, seek_and_tell_go_past_4_gib)
{
    constexpr std::int64_t five_gib = std::int64_t{5} << 30;
    // Written at 5 GiB only, so the file stays sparse on the Linux side.
    std::FILE* stream = nio::fopen(path("sparse.bin").c_str(), "wb+");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(nio::fseek(stream, five_gib, SEEK_SET), 0);
    EXPECT_EQ(nio::ftell(stream), five_gib);
    std::fputc('z', stream);
    EXPECT_EQ(nio::ftell(stream), five_gib + 1);
    EXPECT_EQ(std::streamoff(nio::detail::ftell(stream)), five_gib + 1);

    ASSERT_EQ(nio::detail::fseek(stream, -1, SEEK_END), 0);
    EXPECT_EQ(nio::ftell(stream), five_gib);
    EXPECT_EQ(std::fgetc(stream), 'z');
    std::fclose(stream);

    struct _stat64 record;
    ASSERT_EQ(nio::stat(path("sparse.bin").c_str(), &record), 0);
    EXPECT_EQ(record.st_size, five_gib + 1);
}

TEST_F(files, tell_on_a_stream_without_a_position_gives_minus_one)
{
    int ends[2];
    ASSERT_EQ(_pipe(ends, 256, _O_BINARY), 0);
    std::FILE* stream = _fdopen(ends[0], "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(nio::ftell(stream), -1);
    EXPECT_EQ(std::streamoff(nio::detail::ftell(stream)), -1);
    std::fclose(stream);
    _close(ends[1]);
}

// Leaves its files and a manifest of their UTF-8 names behind for a check
// from the Linux side (check_utf8_names.cmake), which then removes them.
TEST(files_for_the_linux_side, are_created_under_their_utf8_names)
{
    const std::wstring directory = L"utf8_names";
    remove_directory(directory);
    ASSERT_EQ(_wmkdir(directory.c_str()), 0);
    std::FILE* manifest = nio::fopen("utf8_names.manifest", "wb");
    ASSERT_NE(manifest, nullptr);
    std::vector<std::wstring> expected;
    for (const auto& name : non_ascii_names) {
        std::FILE* stream = nio::fopen((std::string("utf8_names/") + name.utf8).c_str(), "wb");
        ASSERT_NE(stream, nullptr) << name.utf8;
        std::fclose(stream);
        std::fprintf(manifest, "%s\n", name.utf8);
        expected.push_back(name.utf16);
    }
    std::fclose(manifest);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_directory(directory), expected);
}

} // namespace
