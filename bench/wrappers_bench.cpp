// The UTF-8 wrappers against the wide calls a Windows program would make
// with names it already holds in UTF-16, and the heap allocations each
// wrapper call makes.

#include "allocation_counter.hpp"
#include "options.hpp"
#include "table.hpp"
#include "texts.hpp"
#include "timing.hpp"

#include <quarn/narrowio/environment.hpp>
#include <quarn/narrowio/files.hpp>
#include <quarn/narrowio/folders.hpp>

#include <direct.h>
#include <dirent.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// After <windows.h>, for the functions that take its enumerations.
#include <quarn/narrowio/win32.h>

namespace {

using namespace quarn_bench;
namespace narrowio = quarn::narrowio;

// Relative, so the files land under the current folder. Each path from file_name starts here,
// which lets main delete them all with one remove_all.
const char bench_directory[] = "quarn-bench";

// A relative path of exactly `size` bytes with non-ASCII letters in it, in
// directories short enough for any file system.
std::string file_name(std::size_t size)
{
    std::string path = std::string(bench_directory) + "/";
    const std::string directory =
        "Jahresübersicht-Jahresübersicht-Jahresübersicht-Jahresübersicht/";
    // Each directory takes 68 bytes, and one is added only if more than 40 bytes stay free for the
    // file name. A size of 300 goes from 12 to 80, 148 and 216 bytes and stops, as 216 + 68 + 40
    // is not below 300. A size of 40 adds none.
    while (path.size() + directory.size() + 40 < size)
        path += directory;
    const std::string stem = "Bericht-März-";
    // The filler makes up the exact size: 300 - 216 - 14 - 4 = 66 letters, or 10 for a size of 40.
    // The size must be at least 30 (12 for the directory, 14 for the stem, 4 for the extension),
    // or the unsigned subtraction wraps round.
    return path + stem + std::string(size - path.size() - stem.size() - 4, 'x') + ".txt";
}

std::string variable_name(std::size_t size)
{
    const std::string stem = "QUARN_BENCH";
    // The stem is 11 bytes long, so size 11 returns it unpadded, and a smaller size would wrap the
    // subtraction.
    return stem + std::string(size - stem.size(), 'X');
}

bool create_file(const std::string& name)
{
    std::error_code error;
    // The error is left unread because a missing directory shows up in the fopen below. u8path is
    // needed since the name is UTF-8, which a plain narrow path on Windows would not assume.
    std::filesystem::create_directories(std::filesystem::u8path(name).parent_path(), error);
    std::FILE* file = narrowio::fopen(name.c_str(), "wb");
    if (file == nullptr)
        return false;
    std::fputs("quarn\n", file);
    // Closing flushes the buffered text, so a failed write can still surface here.
    return std::fclose(file) == 0;
}

// Checks through the wide call that the UTF-16 name reaches the file create_file made under the
// UTF-8 name, so that both contenders open the same one.
bool opens(const std::wstring& name)
{
    std::FILE* file = _wfopen(name.c_str(), L"rb");
    return file != nullptr && std::fclose(file) == 0;
}

// One row of the table. measure fills the first five members and leaves the rest at their
// defaults; measure_msvc_fwrite sets the others itself.
struct measurement {
    std::string call;
    std::string argument;
    // Time of the wrapper over time of the wide call, so below 1 the wrapper was quicker.
    ratio slowdown;
    double allocations_per_call;
    // Whether the row is held to zero allocations per call.
    bool allocation_target;
    // Rows of another process have no allocation count, and a row of a
    // program that this build lacks no time either.
    bool counted = true;
    bool timed = true;
    // The largest slowdown that the target allows: 1.10 lets the wrapper take a tenth longer.
    double ceiling = 1.10;
};

std::size_t allocation_calls(const options& opts)
{
    // The count is averaged over these calls, so a single stray allocation in 1000 shows as 0.001
    // per call rather than 1.
    return opts.smoke ? 1 : 1000;
}

// Times the wrapper against the wide call, then counts the wrapper's allocations in a separate
// loop. Both functions run many times, so each must leave things as it found them: close what it
// opens and remove what it makes.
measurement measure(std::string call, std::string argument, const std::function<void()>& wrapper,
                    const std::function<void()>& direct, bool allocation_target,
                    const options& opts)
{
    const timing_result result =
        time_contenders({make_batch(wrapper), make_batch(direct)}, opts.timing);
    const std::size_t calls = allocation_calls(opts);
    // Read after the timing, so that allocations made there, such as those of a first call, stay
    // out of the difference.
    const std::size_t before = allocations_counted();
    for (std::size_t i = 0; i < calls; ++i)
        wrapper();
    const double per_call =
        static_cast<double>(allocations_counted() - before) / static_cast<double>(calls);
    // The wrapper is batch 0 and the wide call batch 1. Asking for the speedup of 1 over 0
    // therefore gives the wrapper's slowdown.
    return {std::move(call), std::move(argument), speedup(result, 1, 0), per_call,
            allocation_target};
}

measurement measure_fopen(std::size_t size, const options& opts)
{
    const std::string name = file_name(size);
    const std::wstring wide_name = to_utf16(name);
    // A failure is reported but does not stop the row; the null checks in both lambdas keep
    // failing opens from reaching fclose.
    if (!create_file(name) || !opens(wide_name))
        std::cout << "Could not create '" << name << "': its row times failing opens.\n\n";
    return measure(
        "fopen + fclose", "name of " + std::to_string(size) + " B",
        [&] {
            if (std::FILE* file = narrowio::fopen(name.c_str(), "rb"))
                std::fclose(file);
        },
        [&] {
            if (std::FILE* file = _wfopen(wide_name.c_str(), L"rb"))
                std::fclose(file);
        },
        size <= size_40_bytes, opts);
}

measurement measure_getenv(std::size_t name_size, std::size_t value_size, const options& opts)
{
    const std::string name = variable_name(name_size);
    const std::wstring wide_name = to_utf16(name);
    const std::string value = cut_to_size("Grüße aus Köln und Zürich, ", value_size);
    // Sets the variable in the process environment, where GetEnvironmentVariableW looks. The rows
    // with an 11-byte name share one variable, and each overwrites its value here before
    // measuring.
    SetEnvironmentVariableW(wide_name.c_str(), to_utf16(value).c_str());
    // What a program calls instead: one lookup into a buffer big enough, then
    // one conversion.
    std::vector<wchar_t> wide_value(1024);
    // 1024 units give at most 3072 bytes of UTF-8, so the conversion always fits.
    std::vector<char> narrow_value(4096);
    return measure(
        "getenv",
        "name of " + std::to_string(name_size) + " B, value of " + std::to_string(value.size()) +
            " B",
        [&] { narrowio::getenv(name.c_str()); },
        [&] {
            const DWORD units = GetEnvironmentVariableW(wide_name.c_str(), wide_value.data(),
                                                        static_cast<DWORD>(wide_value.size()));
            // On success units leaves out the terminator, so none is converted. The capacity is
            // one less than the buffer to keep a place for the zero written below.
            const int bytes = WideCharToMultiByte(
                CP_UTF8, 0, wide_value.data(), static_cast<int>(units), narrow_value.data(),
                static_cast<int>(narrow_value.size() - 1), nullptr, nullptr);
            narrow_value[static_cast<std::size_t>(bytes)] = 0;
        },
        name_size <= size_40_bytes && value_size <= size_40_bytes, opts);
}

// The folder and name functions, each against its wide call with the same
// name in UTF-16, for a short and a long name.
void measure_names(std::size_t size, std::vector<measurement>& rows, const options& opts)
{
    const std::string name = file_name(size);
    const std::wstring wide_name = to_utf16(name);
    // Replaces the extension with "-d", which puts the folder beside the file, in a parent that
    // create_file has made. It is two bytes shorter than the name in the argument column: 298 for
    // 300.
    const std::string folder = name.substr(0, name.size() - 4) + "-d";
    const std::wstring wide_folder = to_utf16(folder);
    const std::string argument = "name of " + std::to_string(size) + " B";
    const bool target = size <= size_40_bytes;
    // Has to come before the rows, which open, query and list what it creates.
    create_file(name);
    rows.push_back(measure(
        "access", argument, [&] { narrowio::access(name.c_str(), 0); },
        [&] { _waccess(wide_name.c_str(), 0); }, target, opts));
    // Granting both read and write keeps the file writable, so repeated calls change nothing and
    // the clean-up can delete it.
    rows.push_back(measure(
        "chmod", argument, [&] { narrowio::chmod(name.c_str(), _S_IREAD | _S_IWRITE); },
        [&] { _wchmod(wide_name.c_str(), _S_IREAD | _S_IWRITE); }, target, opts));
    rows.push_back(measure(
        "open + close", argument,
        [&] {
            const int descriptor = narrowio::open(name.c_str(), _O_RDONLY);
            if (descriptor >= 0)
                _close(descriptor);
        },
        [&] {
            const int descriptor = _wopen(wide_name.c_str(), _O_RDONLY);
            if (descriptor >= 0)
                _close(descriptor);
        },
        target, opts));
    // Paired so that the folder is gone again after each turn; a mkdir left alone would fail from
    // the second call on.
    rows.push_back(measure(
        "mkdir + rmdir", argument,
        [&] {
            narrowio::mkdir(folder.c_str());
            narrowio::rmdir(folder.c_str());
        },
        [&] {
            _wmkdir(wide_folder.c_str());
            _wrmdir(wide_folder.c_str());
        },
        target, opts));
    char path[2048];
    // The wide functions count in elements, not bytes, hence the literal 2048 below where the
    // narrow side can use sizeof.
    wchar_t wide_path[2048];
    rows.push_back(measure(
        "fullpath", argument, [&] { narrowio::fullpath(path, name.c_str(), sizeof path); },
        [&] { _wfullpath(wide_path, wide_name.c_str(), 2048); }, target, opts));
    // The listing record itself comes from malloc, in both.
    const std::string parent = name.substr(0, name.rfind('/'));
    const std::wstring wide_parent = to_utf16(parent);
    // The label gives the length of the folder, not of the file: 11 bytes for a size of 40, 215
    // for 300.
    rows.push_back(measure(
        "opendir, readdir all, closedir", "folder " + std::to_string(parent.size()) + " B",
        [&] {
            if (narrowio::DIR* listing = narrowio::opendir(parent.c_str())) {
                while (narrowio::readdir(listing) != nullptr) {
                }
                narrowio::closedir(listing);
            }
        },
        [&] {
            if (_WDIR* listing = _wopendir(wide_parent.c_str())) {
                while (_wreaddir(listing) != nullptr) {
                }
                _wclosedir(listing);
            }
        },
        false, opts));
}

// The Windows A functions in UTF-8, each against its W function.
void measure_windows(std::size_t size, std::vector<measurement>& rows, const options& opts)
{
    const std::string name = file_name(size);
    const std::wstring wide_name = to_utf16(name);
    const std::string argument = "name of " + std::to_string(size) + " B";
    const bool target = size <= size_40_bytes;
    create_file(name);
    rows.push_back(measure(
        "CreateFileA + CloseHandle", argument,
        [&] {
            const HANDLE file = quarn_CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                  nullptr, OPEN_EXISTING, 0, nullptr);
            // CreateFile reports failure with INVALID_HANDLE_VALUE, not with null.
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
        },
        [&] {
            const HANDLE file = CreateFileW(wide_name.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
        },
        target, opts));
    rows.push_back(measure(
        "GetFileAttributesA", argument, [&] { quarn_GetFileAttributesA(name.c_str()); },
        [&] { GetFileAttributesW(wide_name.c_str()); }, target, opts));
    char path[2048];
    wchar_t wide_path[2048];
    rows.push_back(measure(
        "GetFullPathNameA", argument,
        [&] { quarn_GetFullPathNameA(name.c_str(), sizeof path, path, nullptr); },
        [&] { GetFullPathNameW(wide_name.c_str(), 2048, wide_path, nullptr); }, target, opts));
    // The wildcard lists the file's whole folder. The label below takes its two characters off
    // again.
    const std::string pattern = name.substr(0, name.rfind('/')) + "/*";
    const std::wstring wide_pattern = to_utf16(pattern);
    rows.push_back(measure(
        "FindFirstFileA, FindNextFileA all, FindClose",
        "folder " + std::to_string(pattern.size() - 2) + " B",
        [&] {
            WIN32_FIND_DATAA entry;
            const HANDLE search = quarn_FindFirstFileA(pattern.c_str(), &entry);
            if (search != INVALID_HANDLE_VALUE) {
                // The first entry already came with the search handle, so the loop fetches the
                // second and later ones. Such a handle is closed with FindClose, not CloseHandle.
                while (quarn_FindNextFileA(search, &entry)) {
                }
                FindClose(search);
            }
        },
        [&] {
            WIN32_FIND_DATAW entry;
            const HANDLE search = FindFirstFileW(wide_pattern.c_str(), &entry);
            if (search != INVALID_HANDLE_VALUE) {
                while (FindNextFileW(search, &entry)) {
                }
                FindClose(search);
            }
        },
        target, opts));
}

// The MSVC-style C program beside this one, which a UCRT build has: its
// own fwrite of 1 MiB in 4 KiB calls through quarn_fopen's FILE*, against
// the same through _wfopen's, as the ratios of the pairs it writes to a file.
measurement measure_msvc_fwrite(const options& opts)
{
    // Value-initialized, so the ratio and the allocation target start out empty and false, but
    // counted and timed start true by their defaults and are cleared below.
    measurement row{};
    row.call = "quarn_fopen, fwrite 1 MiB in 4 KiB, fclose (MSVC-style C program)";
    row.argument = "name of 40 B";
    row.counted = false;
    row.timed = false;
    // A whole MiB of writes leaves the open a small share of the time: the
    // target is tighter than the other rows'.
    row.ceiling = 1.05;
    std::wstring self(MAX_PATH, L'\0');
    // GetModuleFileNameW returns the length without the terminator, and the resize cuts the unused
    // rest of the buffer off.
    self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
    const std::filesystem::path program =
        std::filesystem::path(self).parent_path() / L"quarn_bench_msvc_fwrite.exe";
    std::error_code error;
    // Returned with timed still false, which main prints as a row for UCRT builds only.
    if (!std::filesystem::exists(program, error))
        return row;
    const wchar_t out[] = L"quarn-bench-msvc-fwrite.txt";
    // Waits for the program and yields its exit code, or -1 if it could not be started. The
    // argument list ends at the first null: without --smoke that is the conditional's own, and the
    // last one is not reached.
    const intptr_t status = _wspawnl(_P_WAIT, program.c_str(), L"quarn_bench_msvc_fwrite", out,
                                     opts.smoke ? L"--smoke" : nullptr, nullptr);
    std::vector<double> turns;
    {
        // The inner block closes the stream before the file is removed, since Windows normally
        // refuses to delete a file that is still open.
        std::ifstream in(out);
        // Reads numbers until the end of the file or the first text that is not one; a file that
        // is absent leaves turns empty.
        for (double value; in >> value;)
            turns.push_back(value);
    }
    std::filesystem::remove(out, error);
    // A program that exists but fails ends the whole run with 1, before main prints its table.
    if (status != 0 || turns.empty()) {
        std::cerr << "quarn_bench_msvc_fwrite failed (" << status << ")\n";
        std::exit(1);
    }
    row.slowdown = run_store::instance().record(turns);
    row.timed = true;
    return row;
}

measurement measure_getcwd(const options& opts)
{
    char path[2048];
    wchar_t wide_path[2048];
    // Held to zero allocations, as the caller supplies the buffer and there is no name to convert.
    return measure(
        "getcwd", "the current folder", [&] { narrowio::getcwd(path, sizeof path); },
        [&] { _wgetcwd(wide_path, 2048); }, true, opts);
}

std::string allocations_text(double per_call)
{
    // Whole averages print without decimals, others with two: 2 gives "2" and 1.5 gives "1.50". An
    // average of 0.001 reads "0.00", which sets it apart from a true zero, "0".
    return format(per_call == static_cast<int>(per_call) ? "%.0f" : "%.2f", per_call);
}

} // namespace

int main(int argc, char** argv)
{
    const options opts = parse_options(argc, argv);
    // Comes before the first row, because measure takes its counts as differences of this counter.
    if (!count_allocations_of(L"quarn_narrowio.dll"))
        std::cout << "The allocation counter found no allocator imports: counts read 0.\n\n";

    std::vector<measurement> rows;
    // The rows are printed in the order in which they are added here.
    rows.push_back(measure_fopen(size_40_bytes, opts));
    rows.push_back(measure_fopen(300, opts));
    rows.push_back(measure_getenv(11, size_40_bytes, opts));
    rows.push_back(measure_getenv(size_40_bytes, size_40_bytes, opts));
    rows.push_back(measure_getenv(11, 300, opts));
    measure_names(size_40_bytes, rows, opts);
    measure_names(300, rows, opts);
    rows.push_back(measure_getcwd(opts));
    measure_windows(size_40_bytes, rows, opts);
    rows.push_back(measure(
        "GetCurrentDirectoryA", "the current folder",
        [] {
            char path[2048];
            quarn_GetCurrentDirectoryA(sizeof path, path);
        },
        [] {
            wchar_t path[2048];
            GetCurrentDirectoryW(2048, path);
        },
        true, opts));
    rows.push_back(measure_msvc_fwrite(opts));
    std::error_code error;
    // Runs after the last row that uses the files. A failure to delete is ignored, so the results
    // still print.
    std::filesystem::remove_all(bench_directory, error);

    std::cout << "### 4. Wrappers against the wide calls\n\n"
                 "Time of the UTF-8 wrapper as a multiple of the time of the wide call it "
                 "stands for, given the same name already in UTF-16 (median over "
              << opts.timing.repetitions
              << " repetitions in which the two take turns; below 1.00x the wrapper was the "
                 "quicker). Allocations are those the library makes per call, counted at its "
                 "imports of operator new, operator new[] and malloc. The MSVC-style C program's "
                 "row, a program of its own that a UCRT build alone has (clang-cl over Wine's "
                 "headers, on the UCRT that it shares with quarn), times 1 MiB written by its own "
                 "fwrite through the FILE* of quarn_fopen against the same through _wfopen's, "
                 "each then closed, over a file of 1 MiB (mode r+b), the two taking turns MiB "
                 "by MiB.\n\n";
    table results(
        {"call", "argument", "time vs wide call", "target", "allocations per call", "target"});
    for (const measurement& m : rows) {
        // A row that was not timed or not counted shows a dash instead of its unset figure. The
        // comparison with 0 is exact, since a count of zero divided by the calls is exactly 0, so
        // even one allocation in 1000 calls misses the target.
        results.add(
            {m.call, m.argument, m.timed ? fine_ratio_text(m.slowdown) : "—",
             m.timed ? ceiling_text(m.slowdown, m.ceiling) : "— (UCRT builds only)",
             m.counted ? allocations_text(m.allocations_per_call) : "—",
             m.allocation_target ? (m.allocations_per_call == 0 ? "met (0)" : "MISSED (0)") : "—"});
    }
    results.print(std::cout);
}
