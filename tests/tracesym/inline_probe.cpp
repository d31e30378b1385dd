// Loads the modules named on the command line, all at once so that each is
// placed away from the base it prefers, and prints the inline chain of every
// return address listed in the file of offsets (one hexadecimal offset from
// the module's base a line): a "# module offset line column" line, with the
// line and column of the single resolve, then one line per frame of the
// chain, innermost first: function, file, line, whether it was inlined and
// column, separated by tabs. Each address is resolved a second time, from
// what the first kept, and must give the same, and the chain's records must
// give what the chain's fixed arrays give.
#include <quarn/tracesym.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool same_frame(const quarn_resolved_chain_frame& a, const quarn_resolved_chain_frame& b)
{
    return a.inlined == b.inlined && a.frame.offset == b.frame.offset &&
           a.frame.line == b.frame.line && std::strcmp(a.frame.module, b.frame.module) == 0 &&
           std::strcmp(a.frame.function, b.frame.function) == 0 &&
           std::strcmp(a.frame.file, b.frame.file) == 0;
}

// A record whose texts go into the fixed arrays of a chain frame.
quarn_frame_record record_into(quarn_resolved_chain_frame& frame)
{
    quarn_frame_record record{};
    record.size = sizeof record;
    record.module = frame.frame.module;
    record.module_capacity = sizeof frame.frame.module;
    record.function = frame.frame.function;
    record.function_capacity = sizeof frame.frame.function;
    record.file = frame.frame.file;
    record.file_capacity = sizeof frame.frame.file;
    return record;
}

bool same_as_record(const quarn_resolved_chain_frame& frame, quarn_resolved_chain_frame& texts,
                    const quarn_frame_record& record)
{
    texts.frame.offset = record.offset;
    texts.frame.line = record.line;
    texts.inlined = record.inlined;
    return same_frame(frame, texts);
}

} // namespace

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
    static quarn_resolved_chain_frame frames[16], again[16], texts[16];
    static quarn_frame_record records[16];
    static quarn_resolved_chain_frame single_texts;
    int differ = 0;
    for (std::size_t m = 0; m < modules.size(); ++m) {
        const auto* base = reinterpret_cast<const char*>(modules[m]);
        for (unsigned long long offset : offsets) {
            const int count = quarn_tracesym_resolve_chain(base + offset, frames, 16);
            for (int i = 0; i < 16; ++i)
                records[i] = record_into(texts[i]);
            const int recorded = quarn_tracesym_resolve_chain_records(base + offset, records, 16);
            quarn_frame_record single = record_into(single_texts);
            quarn_tracesym_resolve_record(base + offset, &single);
            std::printf("# %s %llx %u %u\n", argv[m + 2], offset, single.line, single.column);
            for (int i = 0; i < count && i < 16; ++i)
                std::printf("%s\t%s\t%u\t%d\t%u\n", frames[i].frame.function, frames[i].frame.file,
                            frames[i].frame.line, frames[i].inlined, records[i].column);
            const int warm = quarn_tracesym_resolve_chain(base + offset, again, 16);
            bool same = warm == count && recorded == count;
            for (int i = 0; same && i < count && i < 16; ++i)
                same = same_frame(frames[i], again[i]) &&
                       same_as_record(frames[i], texts[i], records[i]);
            if (!same) {
                std::fprintf(stderr, "%s+0x%llx: the second resolve or the records differ\n",
                             argv[m + 2], offset);
                ++differ;
            }
        }
    }
    return differ == 0 ? 0 : 1;
}
