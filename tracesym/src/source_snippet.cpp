#include "source_snippet.hpp"

#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/transcode.hpp>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace quarn::tracesym::detail {
namespace {

namespace codecs = narrowio::detail;

static_assert(max_source_bytes == std::size_t{4} << 20, "the reason for a line past it names it");
static_assert(max_source_bytes <= 0xFFFFFFFF, "where lines start is kept in 32 bits");

// Read at a time: the first read is also what tells a binary file.
constexpr std::size_t read_size = std::size_t{64} << 10;

void write_text(text_sink& sink, const char* text, text_style style)
{
    sink.write(text, std::strlen(text), style);
}

// Text of a line made in a fixed array, cut when it does not fit.
class line_text {
public:
    line_text& add(const char* text)
    {
        while (*text != '\0' && size_ + 1 < sizeof buffer_)
            buffer_[size_++] = *text++;
        buffer_[size_] = '\0';
        return *this;
    }
    line_text& add_decimal(unsigned long long value, int width = 0)
    {
        char digits[21];
        int at = 20;
        digits[at] = '\0';
        do {
            digits[--at] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int pad = 20 - at; pad < width; ++pad)
            add(" ");
        return add(digits + at);
    }
    void write(text_sink& sink, text_style style) const { sink.write(buffer_, size_, style); }

private:
    char buffer_[160];
    std::size_t size_ = 0;
};

// "source not shown: " and why, as one line.
class reason {
public:
    reason() { text_.add("    source not shown: "); }
    reason& add(const char* text)
    {
        text_.add(text);
        return *this;
    }
    reason& add_decimal(unsigned long long value)
    {
        text_.add_decimal(value);
        return *this;
    }
    void write(text_sink& sink) { text_.add("\n").write(sink, text_style::note); }

private:
    line_text text_;
};

// Code points that would drive a terminal rather than show: C0 and C1
// controls and DEL, the tab aside.
bool is_control(std::uint32_t cp)
{
    return (cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp < 0xA0);
}

int digits(unsigned long long value)
{
    int count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

// What is known of one file: the bytes read from its start, where its lines
// start, and why no more can be read.
struct file_state {
    std::string path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Once opening fails, the file is not tried again while it is kept.
    DWORD open_error = 0;
    DWORD read_error = 0;
    bool on_disk = true;
    bool binary = false;
    // The file as it was when it was read, to tell whether it changed.
    bool known = false;
    unsigned long long size = 0;
    unsigned long long write_time = 0;
    // What is to be read: the file's size, or the cap.
    std::size_t wanted = 0;
    bool capped = false;
    std::string bytes;
    // Where each line found so far starts, within the cap; a line ends
    // before the next one's start, or at the end of what is read.
    std::vector<std::uint32_t> line_starts{0};

    explicit file_state(const char* name) : path(name) {}
    ~file_state() { close(); }
    file_state(const file_state&) = delete;
    file_state& operator=(const file_state&) = delete;

    void open();
    void close()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    bool all_read() const { return bytes.size() >= wanted; }
    bool can_read() const
    {
        return open_error == 0 && on_disk && read_error == 0 && !binary && !(known && all_read());
    }
    void read_more();
    // Reads until line `line` (from 1) is whole or nothing more can be read.
    void read_through(unsigned long long line)
    {
        while (line_starts.size() <= line && can_read()) {
            if (handle == INVALID_HANDLE_VALUE)
                open();
            if (handle != INVALID_HANDLE_VALUE)
                read_more();
        }
    }
    // The lines read, whole or cut by the cap.
    unsigned long long lines() const
    {
        const bool last_is_empty = line_starts.back() == bytes.size();
        return line_starts.size() - (last_is_empty ? 1 : 0);
    }
    std::size_t memory() const
    {
        return bytes.capacity() + line_starts.capacity() * sizeof(std::uint32_t) + path.capacity();
    }
};

void file_state::open()
{
    std::wstring wide(path.size() + 1, L'\0');
    if (codecs::transcode_to_utf16(wide.data(), wide.size(), path.data(),
                                   path.data() + path.size()) == nullptr) {
        open_error = ERROR_INVALID_NAME;
        return;
    }
    handle = CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        open_error = GetLastError();
        return;
    }
    // A name such as CON or a pipe's would wait for input that never comes.
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information)) {
        on_disk = false;
        close();
        return;
    }
    const unsigned long long now_size =
        (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) |
        information.nFileSizeLow;
    const unsigned long long now_written =
        (static_cast<unsigned long long>(information.ftLastWriteTime.dwHighDateTime) << 32) |
        information.ftLastWriteTime.dwLowDateTime;
    if (known && (now_size != size || now_written != write_time)) {
        // Another file now: what was read of the old one goes.
        bytes.clear();
        line_starts.assign(1, 0);
    }
    known = true;
    size = now_size;
    write_time = now_written;
    capped = size > max_source_bytes;
    wanted = capped ? max_source_bytes : static_cast<std::size_t>(size);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(bytes.size());
    if (!all_read() && !SetFilePointerEx(handle, at, nullptr, FILE_BEGIN))
        read_error = GetLastError();
    if (!can_read())
        close();
}

void file_state::read_more()
{
    const std::size_t before = bytes.size();
    const std::size_t size = wanted - before < read_size ? wanted - before : read_size;
    bytes.resize(before + size);
    DWORD got = 0;
    if (!ReadFile(handle, bytes.data() + before, static_cast<DWORD>(size), &got, nullptr)) {
        read_error = GetLastError();
        got = 0;
    } else if (got == 0) {
        // Shorter than it was when it was opened.
        wanted = before;
        capped = false;
    }
    bytes.resize(before + got);
    const char* const start = bytes.data();
    binary = std::memchr(start + before, '\0', got) != nullptr;
    const char* const read_end = start + bytes.size();
    for (const char* at = start + before;
         (at = static_cast<const char*>(std::memchr(at, '\n', read_end - at))) != nullptr;)
        line_starts.push_back(static_cast<std::uint32_t>(++at - start));
    if (!can_read())
        close();
}

// The files the process keeps, the least recently shown first.
struct source_cache {
    std::mutex lock;
    std::vector<std::unique_ptr<file_state>> files;
    // Traces being written: the files stay open until the last one ends.
    int writing = 0;
    // One line as it is shown: " | ", at most the columns shown of four
    // bytes each, and its line feed.
    char shown[3 + 4 * max_source_columns + 1];
    std::size_t shown_size = 0;

    file_state& find(const char* path)
    {
        const auto found = std::find_if(
            files.begin(), files.end(),
            [path](const std::unique_ptr<file_state>& file) { return file->path == path; });
        if (found != files.end()) {
            std::rotate(found, found + 1, files.end());
        } else {
            files.push_back(std::make_unique<file_state>(path));
        }
        return *files.back();
    }

    // Leaves out the least recently shown files, all but the latest, until
    // what is kept is within bounds.
    void trim()
    {
        std::size_t kept = 0;
        for (const std::unique_ptr<file_state>& file : files)
            kept += file->memory();
        while (files.size() > 1 && (files.size() > kept_source_files || kept > kept_source_bytes)) {
            kept -= files.front()->memory();
            files.erase(files.begin());
        }
    }

    void write_lines(text_sink& sink, file_state& file, unsigned line, unsigned context);
    // Adds a line's bytes to `shown` as they are shown; true when they are
    // cut, by the column limit or, with `cut_short`, by the cap on what is
    // read.
    bool render(const char* begin, const char* end, bool first_line, bool cut_short);
};

source_cache& cache()
{
    static source_cache files;
    return files;
}

void source_cache::write_lines(text_sink& sink, file_state& file, unsigned line, unsigned context)
{
    const unsigned long long first = line > context ? line - context : 1;
    const unsigned long long last = static_cast<unsigned long long>(line) + context;
    file.read_through(last);
    if (file.binary)
        return reason().add("a binary file (it holds NUL bytes)").write(sink);
    const unsigned long long lines = file.lines();
    if (line > lines) {
        if (file.open_error == ERROR_FILE_NOT_FOUND || file.open_error == ERROR_PATH_NOT_FOUND)
            return reason()
                .add("no such file (error ")
                .add_decimal(file.open_error)
                .add(")")
                .write(sink);
        if (file.open_error != 0)
            return reason()
                .add("the file cannot be opened (error ")
                .add_decimal(file.open_error)
                .add(")")
                .write(sink);
        if (!file.on_disk)
            return reason().add("not a file on disk").write(sink);
        if (file.read_error != 0)
            return reason()
                .add("the file cannot be read (error ")
                .add_decimal(file.read_error)
                .add(")")
                .write(sink);
        if (file.capped)
            return reason()
                .add("line ")
                .add_decimal(line)
                .add(" starts past the first 4 MiB of the file, which is all that is read")
                .write(sink);
        return reason()
            .add("line ")
            .add_decimal(line)
            .add(" is past the end of the file (")
            .add_decimal(lines)
            .add(lines == 1 ? " line)" : " lines)")
            .write(sink);
    }
    const unsigned long long shown_last = last < lines ? last : lines;
    const int width = digits(shown_last);
    for (unsigned long long number = first; number <= shown_last; ++number) {
        const bool marked = number == line;
        const std::size_t begin = file.line_starts[number - 1];
        const bool whole = number < file.line_starts.size();
        std::size_t end = whole ? file.line_starts[number] - 1 : file.bytes.size();
        if (end > begin && file.bytes[end - 1] == '\r')
            --end;
        // As few pieces as their styles allow: most lines are not the frame's.
        if (marked) {
            line_text().add("  > ").write(sink, text_style::title);
            line_text().add_decimal(number, width).write(sink, text_style::number);
            write_text(sink, " | ", text_style::plain);
            shown_size = 0;
        } else {
            line_text().add("    ").add_decimal(number, width).write(sink, text_style::number);
            std::memcpy(shown, " | ", 3);
            shown_size = 3;
        }
        const bool cut = render(file.bytes.data() + begin, file.bytes.data() + end, begin == 0,
                                !whole && file.capped);
        if (!cut && !marked) {
            shown[shown_size++] = '\n';
            sink.write(shown, shown_size, text_style::plain);
            continue;
        }
        sink.write(shown, shown_size, marked ? text_style::function : text_style::plain);
        if (cut)
            write_text(sink, " [line cut]", text_style::note);
        write_text(sink, "\n", text_style::plain);
    }
}

bool source_cache::render(const char* begin, const char* end, bool first_line, bool cut_short)
{
    if (first_line && end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0)
        begin += 3;
    std::size_t column = 0;
    const auto columns = static_cast<std::size_t>(max_source_columns);
    for (const char* at = begin; at != end;) {
        // Most source is printable ASCII, taken a run at a time.
        const char* const run = at;
        while (at != end && static_cast<unsigned char>(*at) >= 0x20 &&
               static_cast<unsigned char>(*at) < 0x7F)
            ++at;
        if (at != run) {
            const auto length = static_cast<std::size_t>(at - run);
            if (column + length > columns) {
                std::memcpy(shown + shown_size, run, columns - column);
                shown_size += columns - column;
                return true;
            }
            std::memcpy(shown + shown_size, run, length);
            shown_size += length;
            column += length;
            continue;
        }
        std::uint32_t cp = codecs::utf8_next_code_point(at, end);
        // The cap may end the read inside a character, which is no error.
        if (cp == codecs::cp_truncated && cut_short)
            return true;
        if (cp >= codecs::cp_truncated || is_control(cp))
            cp = codecs::replacement_character;
        const std::size_t width = cp == '\t' ? source_tab_width - column % source_tab_width : 1;
        if (column + width > columns)
            return true;
        column += width;
        if (cp == '\t') {
            std::memset(shown + shown_size, ' ', width);
            shown_size += width;
        } else {
            shown_size = static_cast<std::size_t>(
                codecs::utf8_put_code_point(cp, shown + shown_size) - shown);
        }
    }
    return cut_short;
}

} // namespace

source_files::source_files()
{
    const std::lock_guard<std::mutex> hold(cache().lock);
    ++cache().writing;
}

source_files::~source_files()
{
    source_cache& files = cache();
    const std::lock_guard<std::mutex> hold(files.lock);
    if (--files.writing == 0) {
        for (const std::unique_ptr<file_state>& file : files.files)
            file->close();
    }
}

void source_files::write(text_sink& sink, const char* file, unsigned line,
                         unsigned context) noexcept
{
    if (file == nullptr || file[0] == '\0' || line == 0)
        return;
    source_cache& files = cache();
    const std::lock_guard<std::mutex> hold(files.lock);
    try {
        files.write_lines(sink, files.find(file), line, context);
    } catch (const std::bad_alloc&) {
        reason().add("out of memory").write(sink);
    }
    files.trim();
}

} // namespace quarn::tracesym::detail
