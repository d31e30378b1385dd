// A C++ program with the port header force-included: the POSIX and Windows
// names are mapped, the standard library's are not and keep working, and
// quarn::narrowio's own names still resolve.
#include <windows.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace nio = quarn::narrowio;

namespace {

int failures = 0;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::cerr << "failed: " << what << '\n';
        ++failures;
    }
}

bool exists(const wchar_t* name)
{
    return GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

int main()
{
    const char* folder = u8"cpp_Ελληνικά_漢字_😀";
    // What a run stopped part-way left behind, which would fail mkdir.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(L"cpp_Ελληνικά_漢字_😀"), ignored);
    check(mkdir(folder) == 0 && exists(L"cpp_Ελληνικά_漢字_😀"), "mkdir");
    check(chdir(folder) == 0, "chdir");
    char* (*current)(char*, int) = &getcwd;
    char cwd[1024];
    check(current(cwd, sizeof cwd) == cwd && nio::current_path() == cwd, "getcwd");

    // Unmapped: the nio:: spelling, next to the standard library's own.
    std::FILE* stream = nio::fopen(u8"αρχείο.txt", "wb");
    check(stream != nullptr, "nio::fopen");
    if (stream != nullptr) {
        std::fputs("text", stream);
        std::fclose(stream);
    }
    nio::ifstream in;
    in.open(u8"αρχείο.txt");
    std::string text;
    in >> text;
    check(text == "text", "nio::ifstream");
    in.close();
    std::vector<int> numbers = {1, 2, 2, 3};
    numbers.erase(std::remove(numbers.begin(), numbers.end(), 2), numbers.end());
    check(numbers.size() == 2, "std::remove");

    DIR* listing = opendir(".");
    int seen = 0;
    if (listing != nullptr) {
        while (const dirent* entry = readdir(listing))
            seen += std::string(entry->d_name) == u8"αρχείο.txt";
        closedir(listing);
    }
    check(seen == 1, "opendir");
    nio::DIR* qualified = nio::opendir(".");
    check(qualified != nullptr && nio::closedir(qualified) == 0, "nio::opendir");

    // Names in a std::string, as the file streams take them, under the mapped
    // names and the nio:: ones alike.
    const std::string inner = u8"εσωτερικός";
    check(mkdir(inner) == 0 && exists(L"εσωτερικός") && access(inner, 0) == 0,
          "mkdir(std::string)");
    nio::DIR* inner_listing = opendir(inner);
    check(inner_listing != nullptr && closedir(inner_listing) == 0, "opendir(std::string)");
    check(rmdir(inner) == 0 && nio::mkdir(inner, 0755) == 0 && nio::rmdir(inner) == 0 &&
              !exists(L"εσωτερικός"),
          "rmdir(std::string), nio::mkdir(std::string)");

    check(access(u8"αρχείο.txt", 0) == 0, "access");
    check(unlink(u8"αρχείο.txt") == 0 && !exists(L"αρχείο.txt"), "unlink");
    // The environment functions are left alone, like std::getenv, whose
    // copy of the environment only the run-time's putenv changes.
    check(putenv("QUARN_CPP_KEY=value") == 0 && std::getenv("QUARN_CPP_KEY") != nullptr, "putenv");
    check(nio::setenv(u8"QUARN_CPP_ΚΛΕΙΔΙ", u8"τιμή", 1) == 0 &&
              std::string(nio::getenv(u8"QUARN_CPP_ΚΛΕΙΔΙ")) == u8"τιμή",
          "nio::setenv");
    std::FILE* pipe = popen("cmd /c exit 2", "r");
    check(pipe != nullptr && pclose(pipe) == 2, "popen");
    char path[1024];
    check(GetModuleFileNameA(nullptr, path, sizeof path) > 0 && nio::executable_path() == path,
          "GetModuleFileNameA");
    // The Windows A functions, declared by <windows.h> under the mapped names.
    check(CreateDirectoryA(u8"文件夹", nullptr) && exists(L"文件夹"), "CreateDirectoryA");
    const HANDLE file = CreateFileA(u8"文件夹\\αρχείο.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    check(file != INVALID_HANDLE_VALUE && CloseHandle(file) && exists(L"文件夹\\αρχείο.txt"),
          "CreateFileA");
    WIN32_FIND_DATAA entry;
    const HANDLE search = FindFirstFileExA(u8"文件夹\\*.txt", FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
    check(search != INVALID_HANDLE_VALUE && std::string(entry.cFileName) == u8"αρχείο.txt" &&
              FindClose(search),
          "FindFirstFileExA");
    check(DeleteFileA(u8"文件夹\\αρχείο.txt") && RemoveDirectoryA(u8"文件夹") && !exists(L"文件夹"),
          "DeleteFileA, RemoveDirectoryA");

    check(chdir("..") == 0 && rmdir(folder) == 0, "rmdir");
    check(!std::filesystem::remove(std::filesystem::path(L"missing")), "std::filesystem::remove");
    std::cout << (failures == 0 ? "passed" : "FAILED") << '\n';
    return failures;
}
