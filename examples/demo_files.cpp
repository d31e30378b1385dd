/*
 * Takes UTF-8 names through the narrowio file calls, finishing with one file before starting the
 * next. A failed create skips to the next name, while a later failure only leaves out its line of
 * output.
 */
#include "demo.hpp"

#include <quarn/narrowio.hpp>

#include <cstdio>
#include <sys/stat.h>

namespace nio = quarn::narrowio;

// Creates, stats, renames and removes files named in several scripts.
void demo_files()
{
    const char* const names[] = {
        "\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1.txt",  // Greek
        "\xE6\x96\x87\xE4\xBB\xB6.txt",          // CJK
        "\xF0\x9F\x93\x81-\xF0\x9F\x8E\x89.txt", // emoji
    };
    nio::printf("== UTF-8 file names ==\n");
    for (const char* name : names) {
        std::FILE* f = nio::fopen(name, "wb");
        if (f == nullptr) {
            nio::printf("could not create %s\n", name);
            continue;
        }
        std::fprintf(f, "hello from %s\n", name);
        // Closing flushes the text, so stat sees the full size, and Windows normally refuses to
        // rename a file that fopen still holds open.
        std::fclose(f);

        struct _stat64 info;
        if (nio::stat(name, &info) == 0)
            nio::printf("created %s (%lld bytes)\n", name, static_cast<long long>(info.st_size));

        char renamed[300];
        std::snprintf(renamed, sizeof renamed, "renamed-%s", name);
        if (nio::rename(name, renamed) == 0)
            nio::printf("renamed it to %s\n", renamed);
        if (nio::remove(renamed) == 0)
            nio::printf("removed %s\n", renamed);
    }
}
