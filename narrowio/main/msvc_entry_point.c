/* The UTF-8 entry point of an MSVC-style program (quarn_narrowio_main.lib),
 * as libquarn_narrowio_main.a is a MinGW program's: linked with
 * /entry:wmainCRTStartup, the run-time's start-up calls wmain, and wmain
 * calls the program's own main with its arguments and its environment in
 * UTF-8. It is C over quarn_narrowio's C interface, since that is all an
 * MSVC-ABI module can call of a library built by g++; main's argv and envp
 * are its own to change, strings included, so each is a copy in one malloc'ed
 * block, the pointers first and then the strings, kept until the process
 * ends. */
#include <quarn/narrowio.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* WideCharToMultiByte of <windows.h>, which a C file of the program's need
 * not see: ill-formed UTF-16 becomes U+FFFD, as quarn converts it. */
__declspec(dllimport) int __stdcall WideCharToMultiByte(unsigned code_page, unsigned long flags,
                                                        const wchar_t* text, int units, char* bytes,
                                                        int size, const char* default_char,
                                                        int* used_default);

/* The program's main, whichever standard form it has: a main that takes
 * fewer arguments never reads the rest. */
int main(int argc, char** argv, char** envp);

static char** allocate_list(size_t count, size_t string_bytes)
{
    return (char**)malloc((count + 1) * sizeof(char*) + string_bytes);
}

static char** utf8_argv(int* argc)
{
    char** const source = quarn_argv();
    size_t count;
    size_t bytes = 0;
    size_t i;
    char** list;
    char* text;
    if (source == NULL)
        return NULL;
    count = (size_t)quarn_argc();
    for (i = 0; i < count; ++i)
        bytes += strlen(source[i]) + 1;
    list = allocate_list(count, bytes);
    if (list == NULL)
        return NULL;
    text = (char*)(list + count + 1);
    for (i = 0; i < count; ++i) {
        const size_t size = strlen(source[i]) + 1;
        list[i] = (char*)memcpy(text, source[i], size);
        text += size;
    }
    list[count] = NULL;
    *argc = (int)count;
    return list;
}

static char** utf8_envp(wchar_t** wide)
{
    size_t count = 0;
    size_t bytes = 0;
    size_t i;
    char** list;
    char* text;
    /* The UCRT builds its wide environment on the first wide lookup. */
    if (wide == NULL || *wide == NULL) {
        _wgetenv(L"PATH");
        wide = _wenviron;
    }
    while (wide != NULL && wide[count] != NULL)
        ++count;
    /* A unit takes at most three bytes of UTF-8, a surrogate pair four. */
    for (i = 0; i < count; ++i)
        bytes += 3 * wcslen(wide[i]) + 1;
    list = allocate_list(count, bytes);
    if (list == NULL)
        return NULL;
    text = (char*)(list + count + 1);
    for (i = 0; i < count; ++i) {
        const size_t units = wcslen(wide[i]);
        int written = WideCharToMultiByte(65001, 0, wide[i], (int)units + 1, text,
                                          (int)(3 * units + 1), NULL, NULL);
        list[i] = text;
        if (written == 0) {
            *text = '\0';
            written = 1;
        }
        text += written;
    }
    list[count] = NULL;
    return list;
}

int wmain(int argc, wchar_t** argv, wchar_t** envp)
{
    int count = 0;
    char** const arguments = utf8_argv(&count);
    char** const environment = utf8_envp(envp);
    (void)argc;
    (void)argv;
    if (arguments == NULL || environment == NULL) {
        fputs("not enough memory for the arguments of main\n", stderr);
        return EXIT_FAILURE;
    }
    return main(count, arguments, environment);
}
