// A C++ program whose main takes the environment too: it prints its
// arguments, then "--", then the variables whose names begin with QT_MAIN_,
// one per line. Built with quarn::narrowio_main. It also changes one of its
// argument strings, as main may, and exits 3 if that reached
// nio::arguments().
#include <quarn/narrowio/arguments.hpp>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv, char** envp)
{
    for (int i = 0; i < argc; ++i)
        std::printf("%s\n", argv[i]);
    std::printf("--\n");
    for (char** entry = envp; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "QT_MAIN_", 8) == 0)
            std::printf("%s\n", *entry);
    }
    const std::string first = quarn::narrowio::arguments()[0];
    argv[0][0] ^= 1;
    return quarn::narrowio::arguments()[0] == first ? 0 : 3;
}
