// Writes one line to each of stdout and stderr and exits with the code its
// argument gives.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    std::fputs("to stdout\n", stdout);
    std::fflush(stdout);
    std::fputs("to stderr\n", stderr);
    return argc > 1 ? std::atoi(argv[1]) : 0;
}
