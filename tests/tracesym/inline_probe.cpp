// Loads the modules named on the command line, all at once so that each is
// placed away from the base it prefers, and prints the inline chain of every
// return address listed in the file of offsets (one hexadecimal offset from
// the module's base a line): a "# module offset" line, then one line per
// frame, innermost first: function, file, line and whether it was inlined,
// separated by tabs.
#include <quarn/tracesym.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: inline_probe OFFSETS MODULE...\n");
        return 2;
    }
    std::vector<unsigned long long> offsets;
    if (std::FILE* const list = std::fopen(argv[1], "r")) {
        unsigned long long offset = 0;
        while (std::fscanf(list, "%llx", &offset) == 1)
            offsets.push_back(offset);
        std::fclose(list);
    }
    std::vector<HMODULE> modules;
    for (int i = 2; i < argc; ++i) {
        modules.push_back(LoadLibraryA(argv[i]));
        if (modules.back() == nullptr) {
            std::fprintf(stderr, "cannot load %s\n", argv[i]);
            return 1;
        }
    }
    static quarn_resolved_chain_frame frames[16];
    for (std::size_t m = 0; m < modules.size(); ++m) {
        const auto* base = reinterpret_cast<const char*>(modules[m]);
        for (unsigned long long offset : offsets) {
            const int count = quarn_tracesym_resolve_chain(base + offset, frames, 16);
            std::printf("# %s %llx\n", argv[m + 2], offset);
            for (int i = 0; i < count && i < 16; ++i)
                std::printf("%s\t%s\t%u\t%d\n", frames[i].frame.function, frames[i].frame.file,
                            frames[i].frame.line, frames[i].inlined);
        }
    }
    return 0;
}
