// A test's scratch folder: `name` inside a folder of its own under the
// system's temporary folder, removed with all it holds when the object goes,
// whether the test passed or failed.
#ifndef QUARN_TESTS_TRACESYM_SCRATCH_FOLDER_HPP
#define QUARN_TESTS_TRACESYM_SCRATCH_FOLDER_HPP

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include <process.h>

class scratch_folder {
public:
    explicit scratch_folder(const std::wstring& name)
        : root_(std::filesystem::temp_directory_path() / unique_name()), path_(root_ / name)
    {
        std::filesystem::create_directories(path_);
    }
    ~scratch_folder()
    {
        // A module a failed test left loaded keeps its file: what can go, goes.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const
    {
        return path_ / name;
    }

private:
    // Programs of both configurations and their copies run at once, in one
    // Wine prefix: the process and a count tell their folders apart.
    static std::wstring unique_name()
    {
        static std::atomic<unsigned> count{0};
        return L"quarn-tracesym-" + std::to_wstring(_getpid()) + L"-" + std::to_wstring(count++);
    }

    std::filesystem::path root_;
    std::filesystem::path path_;
};

#endif
