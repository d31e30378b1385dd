#include "demo.hpp"

#include <quarn/narrowio.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace nio = quarn::narrowio;

// Echoes the program's own arguments, lists a folder of non-ASCII names
// through std::filesystem and copies a file between two such names with the
// file streams.
void demo_edges()
{
    nio::printf("== arguments, folders and file streams ==\n");
    for (int i = 1; i < nio::argc(); ++i)
        nio::printf("argument %d: %s\n", i, nio::argv()[i]);

    const std::string folder = "\xCF\x86\xCE\xAC\xCE\xBA\xCE\xB5\xCE\xBB\xCE\xBF\xCF\x82"; // Greek
    std::filesystem::create_directory(nio::to_path(folder));
    const std::string original = folder + "/\xE5\x8E\x9F\xE6\x96\x87.txt"; // CJK
    const std::string copy = folder + "/\xF0\x9F\x93\x84-copy.txt";        // emoji
    nio::ofstream(original) << "text written through nio::ofstream\n";
    {
        nio::ifstream in(original, std::ios::binary);
        nio::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    for (const auto& entry : std::filesystem::directory_iterator(nio::to_path(folder)))
        nio::printf("in %s: %s (%ju bytes)\n", folder.c_str(),
                    nio::to_utf8(entry.path().filename()).c_str(),
                    static_cast<std::uintmax_t>(entry.file_size()));
    std::filesystem::remove_all(nio::to_path(folder));
}
