/*
 * Builds tables of functions, public symbols and inline sites from a PDB, and names the code at an
 * address from them. The constructor does all the file reading: module symbols first, then
 * publics, then the names of the inlinees that the sites mention. Functions refer to their sites,
 * and sites to their parents and code ranges, by index, so the site and range lists must keep the
 * order in which they were filled. Functions, publics and inlinees are sorted for binary search.
 * The lookups only read these tables and return pointers into them, valid while the object lives.
 */
#include "pdb_names.hpp"

#include "pdb_msf.hpp"

#include <algorithm>

namespace quarn::tracesym::detail {

namespace {

constexpr std::uint32_t tpi_stream = 2;
constexpr std::uint32_t ipi_stream = 4;
// Stands for "no index": as a scope or parent that is not an inline site, and as the current
// function when there is none.
constexpr std::size_t none = static_cast<std::size_t>(-1);

// The s_ values are kinds of symbol records, the lf_ values kinds of type and id records.
enum : std::uint16_t {
    s_end = 0x0006,
    s_thunk32 = 0x1102,
    s_block32 = 0x1103,
    s_pub32 = 0x110E,
    s_lproc32 = 0x110F,
    s_gproc32 = 0x1110,
    s_sepcode = 0x1132,
    s_lproc32_id = 0x1146,
    s_gproc32_id = 0x1147,
    s_inlinesite = 0x114D,
    s_inlinesite_end = 0x114E,
    s_proc_id_end = 0x114F,
    s_inlinesite2 = 0x115D,
    lf_class = 0x1504,
    lf_structure = 0x1505,
    lf_union = 0x1506,
    lf_interface = 0x1519,
    lf_func_id = 0x1601,
    lf_mfunc_id = 0x1602,
    lf_string_id = 0x1605,
};

// The zero-terminated text at `at`, cut at `end`.
std::string text_at(const std::vector<unsigned char>& data, std::size_t at, std::size_t end)
{
    std::string text;
    for (end = std::min(end, data.size()); at < end && data[at] != 0; ++at)
        text.push_back(static_cast<char>(data[at]));
    return text;
}

// Calls `each(kind, start, end)` for each record of a list of records, each
// a 16-bit length (counting what follows) and a 16-bit kind; `start` is
// where the record's data begins.
template <typename function>
void for_each_record(const std::vector<unsigned char>& data, std::size_t at, std::size_t end,
                     const function& each)
{
    // The length does not count its own two bytes: a record at 0 with length 6 has its data from 4
    // to 8, where the next begins. A length that cannot hold the kind, or that runs past the end,
    // stops the walk, since the next record could not be found.
    end = std::min(end, data.size());
    while (at + 4 <= end) {
        const std::size_t length = u16(data, at);
        const std::size_t next = at + 2 + length;
        if (length < 2 || next > end)
            return;
        each(u16(data, at + 2), at + 4, next);
        at = next;
    }
}

// A stream of type records (TPI or IPI): the offset of each record, by its
// index from the first index it holds.
class type_stream {
public:
    // The header gives its own size at 4, the first index at 8 and the size of the records at 16.
    // If it cannot be read, the stream stays empty and find answers 0 for every index. Records
    // differ in length, so their offsets are gathered once here to make find a direct lookup.
    type_stream(const msf_file& msf, std::uint32_t stream)
    {
        constexpr std::uint32_t header_size = 56;
        const std::vector<unsigned char> header = msf.read(stream, 0, header_size);
        if (header.size() != header_size || u32(header, 4) < header_size)
            return;
        first_ = u32(header, 8);
        data_ = msf.read(stream, u32(header, 4), u32(header, 16));
        for_each_record(data_, 0, data_.size(), [&](std::uint16_t, std::size_t start, std::size_t) {
            offsets_.push_back(start - 4);
        });
    }
    // The kind of record `index`, and where its data begins and ends; kind 0
    // when it holds no such record.
    std::uint16_t find(std::uint32_t index, std::size_t& start, std::size_t& end) const
    {
        // With a first index of 0x1000, index 0x1002 is the third record. `start` and `end` are
        // left as they were when 0 is returned.
        if (index < first_ || index - first_ >= offsets_.size())
            return 0;
        const std::size_t at = offsets_[index - first_];
        start = at + 4;
        end = at + 2 + u16(data_, at);
        return u16(data_, at + 2);
    }
    const std::vector<unsigned char>& data() const { return data_; }

private:
    std::uint32_t first_ = 0;
    std::vector<unsigned char> data_;
    std::vector<std::size_t> offsets_;
};

// The size of the numeric leaf at `at`: a value below 0x8000 is itself,
// others name the kind of value that follows.
std::size_t numeric_size(const std::vector<unsigned char>& data, std::size_t at)
{
    // The sizes below count the 2-byte kind and the value after it, so 0x8003, with a 4-byte
    // value, takes 6. For a kind not listed the result is 0, and the caller gives up the name
    // because it cannot tell where it starts.
    const std::uint16_t leaf = u16(data, at);
    if (leaf < 0x8000)
        return 2;
    switch (leaf) {
    case 0x8000:
        return 3;
    case 0x8001:
    case 0x8002:
        return 4;
    case 0x8003:
    case 0x8004:
        return 6;
    case 0x8009:
    case 0x800A:
        return 10;
    default:
        return 0;
    }
}

// The name of a class, structure or union of the TPI stream, with its
// namespace; empty for any other type.
std::string class_name(const type_stream& types, std::uint32_t index)
{
    // The name follows the type's size, a numeric leaf at 16 in a class or structure record and at
    // 8 in a union. A size of 24 fits the 2-byte form, so a structure's name then starts at 18.
    std::size_t start = 0, end = 0;
    const std::uint16_t kind = types.find(index, start, end);
    const std::vector<unsigned char>& data = types.data();
    std::size_t numeric = 0;
    if (kind == lf_class || kind == lf_structure || kind == lf_interface)
        numeric = start + 16;
    else if (kind == lf_union)
        numeric = start + 8;
    else
        return {};
    const std::size_t size = numeric_size(data, numeric);
    return size == 0 ? std::string{} : text_at(data, numeric + size, end);
}

// An inlinee's name as llvm-symbolizer gives it: a function's with its
// namespace, a member function's with its class.
std::string inlinee_text(const type_stream& ids, const type_stream* types, std::uint32_t id)
{
    // Both kinds hold their scope at 0 and their name at 8, but the scope differs: for a member
    // function it is a class in the TPI stream, for a function a string record in this same
    // stream, or 0 for none. "parse" with the scope "ns" becomes "ns::parse"; a scope that cannot
    // be resolved leaves the bare name.
    std::size_t start = 0, end = 0;
    const std::uint16_t kind = ids.find(id, start, end);
    const std::vector<unsigned char>& data = ids.data();
    if (kind != lf_func_id && kind != lf_mfunc_id)
        return {};
    const std::string name = text_at(data, start + 8, end);
    const std::uint32_t scope = u32(data, start);
    std::string qualifier;
    if (kind == lf_mfunc_id && types != nullptr) {
        qualifier = class_name(*types, scope);
    } else if (kind == lf_func_id && scope != 0) {
        std::size_t scope_start = 0, scope_end = 0;
        if (ids.find(scope, scope_start, scope_end) == lf_string_id)
            qualifier = text_at(data, scope_start + 4, scope_end);
    }
    return qualifier.empty() ? name : qualifier + "::" + name;
}

// Reads a number of 1, 2 or 4 bytes, told apart by the top bits of the first, and moves `at` past
// it: 05 is 5, 81 02 is 0x102, C0 01 00 00 is 0x10000. Numbers cut off by the end give 0.
std::uint32_t compressed(const std::vector<unsigned char>& data, std::size_t& at, std::size_t end)
{
    if (at >= end)
        return 0;
    const std::uint32_t first = data[at++];
    if ((first & 0x80) == 0)
        return first;
    if ((first & 0xC0) == 0x80) {
        if (at >= end)
            return 0;
        return ((first & 0x3F) << 8) | data[at++];
    }
    if (at + 3 > end)
        return 0;
    const std::uint32_t value = ((first & 0x1F) << 24) | (std::uint32_t{data[at]} << 16) |
                                (std::uint32_t{data[at + 1]} << 8) | data[at + 2];
    at += 3;
    return value;
}

// The code ranges of an inline site's binary annotations, from the start of
// the function that holds it: a range starts at the first change of the code
// offset after the previous range and ends after the length that closes it,
// as llvm-symbolizer reads them.
void add_ranges(const std::vector<unsigned char>& data, std::size_t at, std::size_t end,
                std::uint32_t base, std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges)
{
    // `offset` runs on through all annotations, as each one gives a distance from the last. Code
    // moves by 3, then a length of 5 closes the range: it is base + 3 up to, but not including,
    // base + 8.
    std::uint32_t offset = 0, start = 0;
    bool open = false;
    // Only the first move after a closed range sets its start; later moves just extend it.
    const auto moved = [&](std::uint32_t delta) {
        offset += delta;
        if (!open)
            start = offset;
        open = true;
    };
    // The length moves the offset even when no range is open, so that later distances still count
    // from the right place.
    const auto closed = [&](std::uint32_t length) {
        offset += length;
        if (open)
            ranges.emplace_back(base + start, base + offset);
        open = false;
    };
    // A zero byte ends the annotations; what follows it is padding.
    while (at < end && data[at] != 0) {
        const std::uint32_t op = compressed(data, at, end);
        // Read for every operation, also those ignored below, so that the next one is found.
        const std::uint32_t operand = compressed(data, at, end);
        switch (op) {
        case 1:
        case 3:
            moved(operand);
            break;
        case 4:
            closed(operand);
            break;
        case 11:
            // The low 4 bits are the code distance; the rest of the operand is a line change, not
            // needed here.
            moved(operand & 0xF);
            break;
        case 12:
            // The one operation with a second operand: the length comes first, then the distance,
            // yet the move has to be applied before the close. The operands 6 and 4, from offset
            // 0, give the range 4 to 10.
            moved(compressed(data, at, end));
            closed(operand);
            break;
        default:
            // How many operands an operation above 13 takes is not known, so reading on could
            // misread the rest; the ranges found so far stay.
            if (op > 13)
                return;
        }
    }
}

} // namespace

// When the PDB or its DBI header cannot be read, the tables stay empty and the lookups find
// nothing.
pdb_names::pdb_names(const wchar_t* pdb_path, const std::vector<std::uint32_t>& section_rvas)
    : section_rvas_(section_rvas)
{
    const msf_file msf(pdb_path);
    if (!msf.ok())
        return;
    const dbi_contents dbi = read_dbi(msf);
    if (!dbi.has_header)
        return;
    for (const dbi_module& module : dbi.modules)
        if (module.stream != no_stream && module.symbols_size > 4)
            read_module(msf.read(module.stream, 0, module.symbols_size), section_rvas);
    // Sorting functions is harmless to the sites: each function carries its own index range into
    // `sites_`, and no site refers back to a function.
    std::sort(functions_.begin(), functions_.end(),
              [](const function& a, const function& b) { return a.rva < b.rva; });

    // The size asked for is cut at the stream's end, so this reads the whole stream.
    const std::vector<unsigned char> records = msf.read(dbi.publics_stream, 0, 0xFFFFFFFFu);
    for_each_record(records, 0, records.size(),
                    [&](std::uint16_t kind, std::size_t start, std::size_t end) {
                        const std::uint16_t segment = u16(records, start + 8);
                        if (kind != s_pub32 || segment == 0 || segment > section_rvas.size())
                            return;
                        publics_.push_back({section_rvas[segment - 1] + u32(records, start + 4),
                                            segment, text_at(records, start + 10, end)});
                    });
    // Stable, because function_at takes the last public at an address, and which one that is
    // should follow the stream's order.
    std::stable_sort(publics_.begin(), publics_.end(),
                     [](const public_symbol& a, const public_symbol& b) { return a.rva < b.rva; });

    if (sites_.empty())
        return;
    // A function inlined at many places is named once: sites with the inlinees 5, 9 and 5 leave
    // the entries 5 and 9, in the order that inlined_at searches by.
    for (const inline_site& site : sites_)
        inlinees_.push_back({site.inlinee, {}});
    std::sort(inlinees_.begin(), inlinees_.end(),
              [](const inlinee_name& a, const inlinee_name& b) { return a.id < b.id; });
    inlinees_.erase(
        std::unique(inlinees_.begin(), inlinees_.end(),
                    [](const inlinee_name& a, const inlinee_name& b) { return a.id == b.id; }),
        inlinees_.end());
    const type_stream ids(msf, ipi_stream);
    // The TPI stream, often the PDB's largest, is read only for the class of
    // an inlined member function.
    bool members = false;
    for (const inlinee_name& inlinee : inlinees_) {
        std::size_t start = 0, end = 0;
        members = members || ids.find(inlinee.id, start, end) == lf_mfunc_id;
    }
    if (members) {
        // Lives only for this block, so the stream's bytes are released once the names have been
        // copied out.
        const type_stream types(msf, tpi_stream);
        for (inlinee_name& inlinee : inlinees_)
            inlinee.name = inlinee_text(ids, &types, inlinee.id);
    } else {
        for (inlinee_name& inlinee : inlinees_)
            inlinee.name = inlinee_text(ids, nullptr, inlinee.id);
    }
}

void pdb_names::read_module(const std::vector<unsigned char>& symbols,
                            const std::vector<std::uint32_t>& section_rvas)
{
    // The scopes open at each record: for an inline site its index, else
    // none; a function's scope is the first.
    std::vector<std::size_t> open;
    // Index into `functions_` of the function whose records are being read.
    std::size_t current = none;
    // The symbols follow a 4-byte signature.
    for_each_record(
        symbols, 4, symbols.size(), [&](std::uint16_t kind, std::size_t start, std::size_t end) {
            switch (kind) {
            case s_lproc32:
            case s_gproc32:
            case s_lproc32_id:
            case s_gproc32_id: {
                const std::uint16_t segment = u16(symbols, start + 32);
                // A new function discards scopes left open by the one before, so that its sites
                // cannot get parents from another function.
                open.assign(1, none);
                current = none;
                // The scope stays open although the function cannot be placed: with `current` at
                // none, its inline sites are passed over, but their ends still match.
                if (segment == 0 || segment > section_rvas.size())
                    return;
                current = functions_.size();
                // The function's range of sites starts out empty, both bounds at the next free
                // index, and its end grows with each site added below.
                functions_.push_back(
                    {section_rvas[segment - 1] + u32(symbols, start + 28), u32(symbols, start + 12),
                     segment, text_at(symbols, start + 35, end), sites_.size(), sites_.size()});
                return;
            }
            case s_thunk32:
            case s_block32:
            case s_sepcode:
                // These hold no inline site, but their end records pop a scope, so one has to be
                // pushed.
                open.push_back(none);
                return;
            case s_inlinesite:
            case s_inlinesite2: {
                std::size_t parent = none;
                // The innermost open site is the parent, with blocks passed over: open scopes of
                // none, 4, none give parent 4. This runs before the push, or the site would find
                // itself.
                for (auto scope = open.rbegin(); scope != open.rend() && parent == none; ++scope)
                    parent = *scope;
                open.push_back(current == none ? none : sites_.size());
                if (current == none)
                    return;
                const std::size_t first_range = ranges_.size();
                // The annotations follow the fixed fields, which are 4 bytes longer in the second
                // kind of record.
                add_ranges(symbols, start + (kind == s_inlinesite ? 12 : 16), end,
                           functions_[current].rva, ranges_);
                // Appended while its function is current, so a function's sites are contiguous and
                // a parent comes before its children; inlined_at relies on both.
                sites_.push_back({parent, u32(symbols, start + 8), first_range, ranges_.size()});
                functions_[current].end_site = sites_.size();
                return;
            }
            case s_end:
            case s_proc_id_end:
            case s_inlinesite_end:
                if (!open.empty())
                    open.pop_back();
                // Past its function's end, a record belongs to none.
                if (open.empty())
                    current = none;
                return;
            default:
                return;
            }
        });
}

// Takes the last function that starts at or before the address, then checks its length: one at
// 0x1000 of length 0x20 holds 0x101F but not 0x1020. Addresses in gaps between functions give
// null.
const pdb_names::function* pdb_names::function_holding(std::uint32_t rva) const
{
    auto after =
        std::upper_bound(functions_.begin(), functions_.end(), rva,
                         [](std::uint32_t value, const function& f) { return value < f.rva; });
    if (after == functions_.begin())
        return nullptr;
    --after;
    return rva - after->rva < after->length ? &*after : nullptr;
}

// Prefers the public symbol that starts exactly where the function does, else the function's own
// name. Outside any known function the nearest public before the address answers, provided it lies
// in the same section.
const std::string* pdb_names::function_at(std::uint32_t rva) const
{
    const function* const holder = function_holding(rva);
    const public_symbol* before = nullptr;
    auto after =
        std::upper_bound(publics_.begin(), publics_.end(), rva,
                         [](std::uint32_t value, const public_symbol& p) { return value < p.rva; });
    if (after != publics_.begin())
        before = &*(after - 1);
    if (holder != nullptr)
        return before != nullptr && before->rva == holder->rva ? &before->name : &holder->name;
    // The section that holds the address: the last that starts at or before it.
    std::uint16_t segment = 0;
    // Sections need not be in address order, so all are compared. With sections at 0x1000 and
    // 0x3000, address 0x3010 is in segment 2, and a last public from segment 1 is not used. Before
    // the first section the segment stays 0, which no public has.
    for (std::size_t i = 0; i < section_rvas_.size(); ++i)
        if (section_rvas_[i] <= rva &&
            (segment == 0 || section_rvas_[i] >= section_rvas_[segment - 1]))
            segment = static_cast<std::uint16_t>(i + 1);
    return before != nullptr && before->segment == segment ? &before->name : nullptr;
}

std::vector<const std::string*> pdb_names::inlined_at(std::uint32_t rva) const
{
    std::vector<const std::string*> names;
    const function* const holder = function_holding(rva);
    if (holder == nullptr)
        return names;
    // One flag for each site of the function, indexed from its first site.
    std::vector<bool> holds(holder->end_site - holder->first_site, false);
    for (std::size_t i = holder->first_site; i < holder->end_site; ++i) {
        const inline_site& site = sites_[i];
        // A site counts only if its parent holds the address too. One pass is enough, as the
        // parent's flag was settled earlier in the loop.
        if (site.parent != none && !holds[site.parent - holder->first_site])
            continue;
        for (std::size_t r = site.first_range; r < site.end_range; ++r)
            if (rva >= ranges_[r].first && rva < ranges_[r].second)
                holds[i - holder->first_site] = true;
        if (!holds[i - holder->first_site])
            continue;
        // An inlinee whose record could not be read has an empty name, not a null pointer, so its
        // frame still has a place in the chain.
        const auto name =
            std::lower_bound(inlinees_.begin(), inlinees_.end(), site.inlinee,
                             [](const inlinee_name& a, std::uint32_t id) { return a.id < id; });
        names.push_back(name != inlinees_.end() && name->id == site.inlinee ? &name->name
                                                                            : nullptr);
    }
    // Sites were met from the outermost inwards; callers get the innermost first.
    std::reverse(names.begin(), names.end());
    return names;
}

} // namespace quarn::tracesym::detail
