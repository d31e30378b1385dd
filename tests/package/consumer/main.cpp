#include <quarn/narrowio.hpp>

#include <cstdio>

int main()
{
    const char* name = "\xCF\x80\xE5\x8C\x85.txt"; // πpackage, in Greek and CJK
    std::FILE* f = quarn::narrowio::fopen(name, "w");
    if (f == nullptr)
        return 1;
    std::fclose(f);
    if (quarn::narrowio::remove(name) != 0)
        return 2;
    std::puts("package ok");
    return 0;
}
