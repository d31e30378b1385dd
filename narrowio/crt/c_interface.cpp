// The C names of the library's UTF-8 functions: each passes its arguments
// to the C++ function of the same name. No exception may reach a C caller:
// where the C++ function would throw std::bad_alloc, the C one fails with
// ENOMEM.
#include <quarn/narrowio.h>
#include <quarn/narrowio.hpp>

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <new>

#undef popen
#undef pclose

namespace nio = quarn::narrowio;

namespace {

// Runs call and hands back its result. The failure value has a type of its own, since a plain
// nullptr or -1 seldom matches what call returns; the result type comes from call alone. Only
// std::bad_alloc is turned into a return value: any other exception meets noexcept and ends the
// process through std::terminate, so it still can't unwind into C frames. On success errno is left
// as call left it.
template <typename Failure, typename Call>
auto guarded(Failure failure, Call call) noexcept -> decltype(call())
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        // The cast brings the failure value to the call's type: quarn_fopen's nullptr becomes a
        // null FILE*, and quarn_fwrite's int 0 becomes a size_t 0.
        return static_cast<decltype(call())>(failure);
    }
}

} // namespace

extern "C" {

FILE* quarn_fopen(const char* name, const char* mode)
{
    // The lambda may hold the parameters by reference because guarded calls it before this
    // function returns and keeps no copy.
    return guarded(nullptr, [&] { return nio::fopen(name, mode); });
}

FILE* quarn_freopen(const char* name, const char* mode, FILE* stream)
{
    return guarded(nullptr, [&] { return nio::freopen(name, mode, stream); });
}

// As in the other wrappers that fail with -1, lack of memory looks like any ordinary failure of
// the run-time's function, so a caller's usual check of the result and errno covers it.
int quarn_remove(const char* name)
{
    return guarded(-1, [&] { return nio::remove(name); });
}

int quarn_rename(const char* old_name, const char* new_name)
{
    return guarded(-1, [&] { return nio::rename(old_name, new_name); });
}

int quarn_unlink(const char* name)
{
    return guarded(-1, [&] { return nio::unlink(name); });
}

int quarn_access(const char* name, int mode)
{
    return guarded(-1, [&] { return nio::access(name, mode); });
}

int quarn_chmod(const char* name, int mode)
{
    return guarded(-1, [&] { return nio::chmod(name, mode); });
}

int quarn_utime(const char* name, const struct _utimbuf* times)
{
    return guarded(-1, [&] { return nio::utime(name, times); });
}

int quarn_open(const char* name, int flags, ...)
{
    int mode = 0;
    // The third argument is read only when _O_CREAT is set, since a caller may leave it out
    // otherwise and va_arg on a missing argument is undefined. With _O_RDONLY alone, mode stays 0.
    if ((flags & _O_CREAT) != 0) {
        std::va_list args;
        va_start(args, flags);
        mode = va_arg(args, int);
        va_end(args);
    }
    return guarded(-1, [&] { return nio::open(name, flags, mode); });
}

FILE* quarn_tmpfile(void)
{
    return guarded(nullptr, [&] { return nio::tmpfile(); });
}

char* quarn_tmpnam(char* buffer)
{
    return guarded(nullptr, [&] { return nio::tmpnam(buffer); });
}

char* quarn_tempnam(const char* folder, const char* prefix)
{
    return guarded(nullptr, [&] { return nio::tempnam(folder, prefix); });
}

int quarn_stat64(const char* name, struct _stat64* record)
{
    // The size tells the shared detail::stat which of the two record layouts the untyped pointer
    // leads to. sizeof doesn't evaluate its operand, so a null record isn't read here.
    return guarded(-1, [&] { return nio::detail::stat(name, record, sizeof *record); });
}

// The header's quarn_stat fills a struct stat from a _stat64i32 record.
static_assert(sizeof(struct stat) == sizeof(struct _stat64i32));

int quarn_stat64i32(const char* name, struct _stat64i32* record)
{
    return guarded(-1, [&] { return nio::detail::stat(name, record, sizeof *record); });
}

// The ellipsis lets callers pass a POSIX-style mode: quarn_mkdir(name) and quarn_mkdir(name, 0755)
// do the same, as further arguments are never read.
int quarn_mkdir(const char* name, ...)
{
    return guarded(-1, [&] { return nio::mkdir(name); });
}

int quarn_rmdir(const char* name)
{
    return guarded(-1, [&] { return nio::rmdir(name); });
}

int quarn_chdir(const char* name)
{
    return guarded(-1, [&] { return nio::chdir(name); });
}

char* quarn_getcwd(char* buffer, int size)
{
    return guarded(nullptr, [&] { return nio::getcwd(buffer, size); });
}

char* quarn_fullpath(char* buffer, const char* name, size_t size)
{
    return guarded(nullptr, [&] { return nio::fullpath(buffer, name, size); });
}

quarn_DIR* quarn_opendir(const char* name)
{
    return guarded(nullptr, [&] { return nio::opendir(name); });
}

// A null result can mean the end of the listing or a lack of memory. A caller who must tell them
// apart sets errno to 0 first and looks for ENOMEM afterwards.
struct quarn_dirent* quarn_readdir(quarn_DIR* listing)
{
    return guarded(nullptr, [&] { return nio::readdir(listing); });
}

void quarn_rewinddir(quarn_DIR* listing)
{
    nio::rewinddir(listing);
}

long quarn_telldir(quarn_DIR* listing)
{
    return guarded(-1L, [&] { return nio::telldir(listing); });
}

void quarn_seekdir(quarn_DIR* listing, long position)
{
    nio::seekdir(listing, position);
}

int quarn_closedir(quarn_DIR* listing)
{
    return guarded(-1, [&] { return nio::closedir(listing); });
}

char* quarn_getenv(const char* name)
{
    return guarded(nullptr, [&] { return nio::getenv(name); });
}

int quarn_setenv(const char* name, const char* value, int overwrite)
{
    return guarded(-1, [&] { return nio::setenv(name, value, overwrite); });
}

int quarn_unsetenv(const char* name)
{
    return guarded(-1, [&] { return nio::unsetenv(name); });
}

int quarn_putenv(char* string)
{
    return guarded(-1, [&] { return nio::putenv(string); });
}

int quarn_system(const char* command)
{
    return guarded(-1, [&] { return nio::system(command); });
}

FILE* quarn_popen(const char* command, const char* mode)
{
    return guarded(nullptr, [&] { return nio::popen(command, mode); });
}

int quarn_pclose(FILE* stream)
{
    return guarded(-1, [&] { return nio::pclose(stream); });
}

// The first call of this or quarn_argv splits the command line, and later calls reuse that list.
// If memory runs out during the split, the static list stays unmade: this call gives 0 with
// ENOMEM, and the next one tries again.
int quarn_argc(void)
{
    return guarded(0, [] { return nio::argc(); });
}

// The array and its strings belong to the library and must not be freed. A null pointer follows
// the last argument: with two arguments, quarn_argv()[2] is null. The pointers lead into the
// strings that nio::arguments() returns, so writing through them changes those too.
char** quarn_argv(void)
{
    return guarded(nullptr, [] { return nio::argv(); });
}

int quarn_puts(const char* text)
{
    return guarded(EOF, [&] { return nio::puts(text); });
}

int quarn_fputs(const char* text, FILE* stream)
{
    return guarded(EOF, [&] { return nio::fputs(text, stream); });
}

int quarn_fputc(int c, FILE* stream)
{
    return guarded(EOF, [&] { return nio::fputc(c, stream); });
}

int quarn_putc(int c, FILE* stream)
{
    return guarded(EOF, [&] { return nio::putc(c, stream); });
}

int quarn_putchar(int c)
{
    return guarded(EOF, [&] { return nio::putchar(c); });
}

size_t quarn_fwrite(const void* data, size_t size, size_t count, FILE* stream)
{
    // A size_t has no negative value to fail with, so lack of memory shows as 0 items and ENOMEM.
    return guarded(0, [&] { return nio::fwrite(data, size, count, stream); });
}

int quarn_fflush(FILE* stream)
{
    return guarded(EOF, [&] { return nio::fflush(stream); });
}

int quarn_setvbuf(FILE* stream, char* buffer, int mode, size_t size)
{
    // EOF serves here because setvbuf reports failure by any nonzero value.
    return guarded(EOF, [&] { return nio::setvbuf(stream, buffer, mode, size); });
}

char* quarn_fgets(char* buffer, int size, FILE* stream)
{
    return guarded(nullptr, [&] { return nio::fgets(buffer, size, stream); });
}

int quarn_fgetc(FILE* stream)
{
    // guarded doesn't touch the stream, so an EOF for lack of memory sets no end-of-file or error
    // flag by itself; errno is what tells it from the end of input.
    return guarded(EOF, [&] { return nio::fgetc(stream); });
}

int quarn_getc(FILE* stream)
{
    return guarded(EOF, [&] { return nio::getc(stream); });
}

int quarn_getchar(void)
{
    return guarded(EOF, [&] { return nio::getchar(); });
}

int quarn_ungetc(int c, FILE* stream)
{
    return guarded(EOF, [&] { return nio::ungetc(c, stream); });
}

size_t quarn_fread(void* data, size_t size, size_t count, FILE* stream)
{
    return guarded(0, [&] { return nio::fread(data, size, count, stream); });
}

int quarn_feof(FILE* stream)
{
    return nio::feof(stream);
}

int quarn_ferror(FILE* stream)
{
    return nio::ferror(stream);
}

void quarn_clearerr(FILE* stream)
{
    nio::clearerr(stream);
}

int quarn_detail_writes_to_console(FILE* stream)
{
    return nio::detail::writes_to_console(stream) ? 1 : 0;
}

int quarn_detail_write_formatted(FILE* stream, const char* bytes, size_t count)
{
    // Failure is negative, as in the printf family, rather than the short count that fwrite gives.
    return guarded(-1, [&] { return nio::detail::write_formatted(stream, bytes, count); });
}

int quarn_detail_invalid_argument(void)
{
    return nio::detail::invalid_argument();
}

} // extern "C"
