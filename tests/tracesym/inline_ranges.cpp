// Destructors of standard containers, inlined at -O2 in one another: g++
// gives some of the inlined calls, such as an allocator's accessor, an empty
// address range that starts inside the range of another call made at the
// same level, before the return address of the call to operator delete.
#include <string>
#include <vector>

namespace ranges {

struct header {
    unsigned size, offset;
    char tag[8];
};

struct headers {
    unsigned long long magic;
    std::vector<header> sections;
};

[[gnu::noinline]] bool read_headers(int count, headers& read)
{
    read.sections.resize(static_cast<unsigned>(count));
    return count > 0;
}

[[gnu::noinline]] std::string name_of(const header& section)
{
    return std::string(section.tag, section.size % 8);
}

} // namespace ranges

extern "C" __declspec(dllexport) unsigned read_sections(int count)
{
    ranges::headers read;
    if (!read_headers(count, read))
        return 0;
    unsigned found = 0;
    for (const ranges::header& section : read.sections) {
        const std::string name = ranges::name_of(section);
        if (name == ".debug_info")
            found += section.offset;
        else if (name == ".debug_str")
            found += 2 * section.offset;
    }
    return found;
}
