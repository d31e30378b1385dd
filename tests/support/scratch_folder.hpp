// A test's scratch folder: `name` inside a folder of its own under the
// system's temporary folder, removed with all it holds when the object goes,
// whether the test passed or failed.
#ifndef QUARN_TESTS_SUPPORT_SCRATCH_FOLDER_HPP
#define QUARN_TESTS_SUPPORT_SCRATCH_FOLDER_HPP

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <process.h>

// Removes the folder and all it holds, read-only files too, deeper than
// MAX_PATH too when `folder` is a full path with the \\?\ prefix. A module a
// failed test left loaded keeps its file: what can go, goes.
inline void remove_tree(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                remove_tree(path);
            } else {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

class scratch_folder {
public:
    explicit scratch_folder(const std::wstring& name) : scratch_folder(name, unique_name()) {}
    // In a folder `root_name` of the temporary folder, for a name that tells
    // its test's process apart.
    scratch_folder(const std::wstring& name, const std::wstring& root_name)
        : root_(std::filesystem::temp_directory_path() / root_name), path_(root_ / name)
    {
        // What a process of the same number left: a child that a test
        // started may have kept its folder in use past the test's end.
        remove_tree(long_path());
        std::filesystem::create_directories(path_);
    }
    ~scratch_folder() { remove_tree(long_path()); }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const
    {
        return path_ / name;
    }

private:
    std::wstring long_path() const { return L"\\\\?\\" + root_.wstring(); }

    // Programs of both configurations and their copies run at once, in one
    // Wine prefix: the process and a count tell their folders apart.
    static std::wstring unique_name()
    {
        static std::atomic<unsigned> count{0};
        return L"quarn-test-" + std::to_wstring(_getpid()) + L"-" + std::to_wstring(count++);
    }

    std::filesystem::path root_;
    std::filesystem::path path_;
};

#endif
