// Each test of a fixture works in a fresh folder of its own, `tag` and the
// test's name in a scratch_folder, with the current folder set back
// afterwards. The folder's UTF-8 name comes from the system, independently
// of the library.
#ifndef QUARN_TESTS_SUPPORT_SCRATCH_FIXTURE_HPP
#define QUARN_TESTS_SUPPORT_SCRATCH_FIXTURE_HPP

#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

class scratch_fixture : public testing::Test {
protected:
    explicit scratch_fixture(std::wstring tag) : tag_(std::move(tag)) {}

    void SetUp() override
    {
        // Not _wgetcwd: under Wine it fails past MAX_PATH.
        std::wstring cwd(32768, L'\0');
        cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
        ASSERT_FALSE(cwd.empty());
        start = cwd;
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ =
            std::make_unique<scratch_folder>(tag_ + L"_" + std::wstring(test.begin(), test.end()),
                                             L"quarn-test-" + std::to_wstring(owner_process()));
        wide_root = folder_->path().wstring();
        root = utf8(wide_root);
    }

    void TearDown() override
    {
        SetCurrentDirectoryW(start.c_str());
        folder_.reset();
    }

    std::string path(const char* name) const { return root + "\\" + name; }
    std::wstring wide_path(const std::wstring& name) const { return wide_root + L"\\" + name; }

    std::wstring start;
    std::wstring wide_root;
    std::string root;

private:
    // The process whose test this is. The child that a death test starts
    // runs the test's SetUp again but ends without its TearDown: it works in
    // the folder of its parent, which removes it after the child's end. The
    // child is told the parent in its flag "file|line|index|parent|...".
    static unsigned long owner_process()
    {
        const std::string flag = GTEST_FLAG_GET(internal_run_death_test);
        std::size_t at = 0;
        for (int bar = 0; bar < 3 && at != std::string::npos; ++bar) {
            at = flag.find('|', at);
            if (at != std::string::npos)
                ++at;
        }
        if (flag.empty() || at == std::string::npos)
            return GetCurrentProcessId();
        return std::strtoul(flag.c_str() + at, nullptr, 10);
    }

    static std::string utf8(const std::wstring& wide)
    {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                             nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                            size, nullptr, nullptr);
        return text;
    }

    std::wstring tag_;
    std::unique_ptr<scratch_folder> folder_;
};

#endif
