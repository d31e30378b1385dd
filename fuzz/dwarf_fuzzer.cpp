// Damaged DWARF through libbacktrace's reader (with our patches) and through
// the compile-directory reader, as the resolver uses both: any result, but
// never a fault, a sanitizer report or a hang.
//
// Input: the sections .debug_info, .debug_line, .debug_abbrev,
// .debug_ranges, .debug_str, .debug_addr, .debug_str_offsets,
// .debug_line_str, .debug_rnglists and .debug_aranges, in that order, each
// ended by the separator below (the last one by the end of the input).
// Addresses are looked up at the ranges that .debug_aranges gives.

#include "compile_dir_reader.hpp"

extern "C" {
#include <backtrace.h>
#include <internal.h>
}

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qt = quarn::tracesym::detail;

namespace {

constexpr std::string_view separator = "QSECTION";

std::unordered_set<void*>& live_blocks()
{
    static std::unordered_set<void*> blocks;
    return blocks;
}

} // namespace

extern "C" void* quarn_fuzz_malloc(std::size_t size)
{
    void* const block = std::malloc(size);
    if (block != nullptr)
        live_blocks().insert(block);
    return block;
}

extern "C" void* quarn_fuzz_realloc(void* block, std::size_t size)
{
    void* const moved = std::realloc(block, size);
    if (moved != nullptr || size == 0) {
        live_blocks().erase(block);
        if (moved != nullptr)
            live_blocks().insert(moved);
    }
    return moved;
}

extern "C" void quarn_fuzz_free(void* block)
{
    live_blocks().erase(block);
    std::free(block);
}

namespace {

// Each section in a buffer of its own, so that reading past its end is seen.
struct sections final : qt::dwarf_sections {
    std::vector<std::vector<unsigned char>> data;

    bool read(qt::dwarf_section which, std::uint64_t offset, std::uint32_t wanted,
              std::vector<unsigned char>& out) const override
    {
        const std::vector<unsigned char>& section = data[index(which)];
        if (offset >= section.size())
            return false;
        const std::size_t count = std::min<std::uint64_t>(wanted, section.size() - offset);
        out.assign(section.begin() + static_cast<std::ptrdiff_t>(offset),
                   section.begin() + static_cast<std::ptrdiff_t>(offset + count));
        return true;
    }

    static std::size_t index(qt::dwarf_section which)
    {
        switch (which) {
        case qt::dwarf_section::info:
            return DEBUG_INFO;
        case qt::dwarf_section::abbrev:
            return DEBUG_ABBREV;
        case qt::dwarf_section::str:
            return DEBUG_STR;
        case qt::dwarf_section::line_str:
            return DEBUG_LINE_STR;
        case qt::dwarf_section::aranges:
            break;
        }
        return DEBUG_MAX;
    }
};

sections split(const std::uint8_t* bytes, std::size_t size)
{
    sections result;
    result.data.resize(DEBUG_MAX + 1);
    std::string_view rest(reinterpret_cast<const char*>(bytes), size);
    for (std::size_t i = 0; i < result.data.size(); ++i) {
        const std::size_t end = i + 1 < result.data.size() ? rest.find(separator) : rest.npos;
        const std::string_view part = rest.substr(0, end);
        result.data[i].assign(part.begin(), part.end());
        rest.remove_prefix(end == rest.npos ? rest.size() : end + separator.size());
    }
    return result;
}

void ignore_error(void*, const char*, int) {}

// A caller reads the names it is given, to their end.
int take_line(void* data, std::uintptr_t, const char* file, int, int, const char* function)
{
    auto& length = *static_cast<std::size_t*>(data);
    if (file != nullptr)
        length += std::strlen(file);
    if (function != nullptr)
        length += std::strlen(function);
    return 0;
}

void look_up(const sections& input, const std::vector<std::uint64_t>& pcs)
{
    backtrace_state* const state = backtrace_create_state(nullptr, 0, ignore_error, nullptr);
    if (state == nullptr)
        return;
    ::dwarf_sections view{};
    for (std::size_t i = 0; i < DEBUG_MAX; ++i) {
        view.data[i] = input.data[i].data();
        view.size[i] = input.data[i].size();
    }
    fileline lookup = nullptr;
    if (backtrace_dwarf_add(state, 0, &view, 0, nullptr, ignore_error, nullptr, &lookup, nullptr) ==
        0)
        return;
    // With the columns, as the resolver asks for them.
    std::size_t length = 0;
    struct backtrace_column_relay relay = {take_line, ignore_error, &length};
    for (const std::uint64_t pc : pcs)
        lookup(state, static_cast<std::uintptr_t>(pc), backtrace_column_relay, ignore_error,
               &relay);
}

void release_all()
{
    for (void* const block : live_blocks())
        std::free(block);
    live_blocks().clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const sections input = split(bytes, size);
    const std::vector<qt::unit_range> ranges = qt::read_unit_ranges(input);
    std::vector<std::uint64_t> pcs;
    for (std::size_t i = 0; i < ranges.size() && i < 8; ++i) {
        const qt::unit_range& range = ranges[i];
        pcs.push_back(range.begin);
        pcs.push_back(range.begin + (range.end - range.begin) / 2);
    }
    // As the resolver asks for the directory of an address's unit.
    for (const std::uint64_t pc : pcs)
        if (const qt::unit_range* const held = qt::range_holding(ranges, pc))
            qt::read_compile_dir(input, held->unit);
    look_up(input, pcs);
    release_all();
    return 0;
}
