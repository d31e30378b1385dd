// An MSVC-style C program's writes through a FILE* that quarn_fopen opened
// for a UTF-8 name, against the same writes through one that _wfopen opened
// for the name in UTF-16: 1 MiB in 4 KiB fwrite calls, then fclose, over a
// file of 1 MiB in the current folder (mode r+b: the file system's
// allocation for a file made anew, the same for both, would only add its
// noise). Both FILE*s are the UCRT's, which the program shares with quarn. The two take turns at
// going first, pair by pair, and the program writes the time ratio of each pair (quarn_fopen's over
// _wfopen's) to the file of its first argument, on one line, for
// quarn_bench_wrappers to pool and print; with --smoke after it, one pair.

#include <quarn/narrowio.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static const char name[] = "Jahresübersicht-März-fwrite-1-MiB.data";
static const wchar_t wide_name[] = L"Jahresübersicht-März-fwrite-1-MiB.data";

enum { chunk = 4096, total = 1 << 20 };

static char data[chunk];

static int write_all(FILE* file)
{
    if (file == NULL)
        return 0;
    int written = 1;
    for (int i = 0; i < total / chunk; ++i)
        written &= fwrite(data, 1, chunk, file) == chunk;
    return fclose(file) == 0 && written;
}

static double seconds_of(int through_quarn, int* ok)
{
    LARGE_INTEGER start, stop, frequency;
    QueryPerformanceCounter(&start);
    *ok &= write_all(through_quarn ? quarn_fopen(name, "r+b") : _wfopen(wide_name, L"r+b"));
    QueryPerformanceCounter(&stop);
    QueryPerformanceFrequency(&frequency);
    return (double)(stop.QuadPart - start.QuadPart) / (double)frequency.QuadPart;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const int pairs = argc > 2 && strcmp(argv[2], "--smoke") == 0 ? 1 : 1001;
    FILE* out = fopen(argv[1], "w");
    if (out == NULL)
        return 2;
    memset(data, 'q', sizeof data);
    int ok = write_all(quarn_fopen(name, "wb"));
    for (int pair = 0; pair < pairs; ++pair) {
        const int quarn_first = pair % 2 == 0;
        const double first = seconds_of(quarn_first, &ok);
        const double second = seconds_of(!quarn_first, &ok);
        fprintf(out, "%s%.6f", pair == 0 ? "" : " ", quarn_first ? first / second : second / first);
    }
    fprintf(out, "\n");
    quarn_remove(name);
    return fclose(out) == 0 && ok ? 0 : 1;
}
