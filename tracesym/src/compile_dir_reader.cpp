/*
 * Finds the directory a compilation ran in by decoding raw DWARF that a dwarf_sections object
 * supplies. The work has two steps: an address is first matched to a unit through the sorted
 * ranges of .debug_aranges, then that unit's first entry is decoded with the help of its
 * abbreviation table. Both go through a reader, which buffers a section from a starting offset and
 * remembers failure, so callers may make several reads and test failed() once afterwards. Damage
 * ends the decoding: ranges found up to that point are kept, while a directory comes back empty.
 */
#include "compile_dir_reader.hpp"

#include <dwarf2.h>

#include <algorithm>

namespace quarn::tracesym::detail {

namespace {

// Reads little-endian values, LEB128 numbers and strings from a section,
// from an offset on, fetching more of it as it goes: what a reader needs,
// such as a unit's first entry or a string, may be of any length. Running
// past the end of the section, or past a limit set from the start, marks it
// failed and yields zeros.
class reader {
public:
    // Positions, seeks and limits all count from `start`, not from the beginning of the section.
    reader(const dwarf_sections& sections, dwarf_section section, std::uint64_t start)
        : sections_(sections), section_(section), start_(start)
    {
    }
    // Never reset, not even by seek(): after one failure each later read yields zero or an empty
    // string, which is what ends the callers' loops.
    bool failed() const { return failed_; }
    std::uint64_t position() const { return at_; }
    // Unchecked on purpose: the next read tests the position, and fetches whatever lies between
    // the buffered bytes and it.
    void seek(std::uint64_t at) { at_ = at; }
    void limit(std::uint64_t size) { limit_ = size; }

    std::uint64_t fixed(std::size_t bytes)
    {
        if (!room(bytes))
            return 0;
        // The lowest byte comes first: 34 12 gives 0x34 | 0x12 << 8 = 0x1234. Eight bytes are the
        // most a value can hold.
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            value |= std::uint64_t{data_[at_ + i]} << (8 * i);
        at_ += bytes;
        return value;
    }

    std::uint64_t leb128()
    {
        std::uint64_t value = 0;
        // Each byte carries seven bits, lowest group first, and its top bit says that another
        // follows: 80 01 gives 0 | 1 << 7 = 128.
        for (unsigned shift = 0;; shift += 7) {
            if (!room(1))
                return 0;
            const unsigned char byte = data_[at_++];
            // Bits beyond the 64th are dropped, as a shift that wide is undefined, but their bytes
            // are still consumed so that the position stays right.
            if (shift < 64)
                value |= std::uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
    }

    // Empty, and the reader failed, for a string that the section ends in.
    std::string string()
    {
        // An index rather than a pointer, because room() may grow data_ and move its bytes.
        const std::uint64_t begin = at_;
        while (room(1) && data_[at_] != 0)
            ++at_;
        if (!room(1))
            return {};
        // Steps past the terminator, so the next read starts behind it; the copy below leaves it
        // out.
        ++at_;
        return std::string(data_.begin() + static_cast<std::ptrdiff_t>(begin),
                           data_.begin() + static_cast<std::ptrdiff_t>(at_ - 1));
    }

    void skip(std::uint64_t bytes)
    {
        if (room(bytes))
            at_ += bytes;
    }

private:
    // What one read asks for at least: most units' first entries, most
    // abbreviation tables and strings fit.
    static constexpr std::uint64_t first_read = 4096;

    // Makes the next `bytes` bytes available in data_, or marks the reader failed. Every access to
    // data_ relies on it having returned true.
    bool room(std::uint64_t bytes)
    {
        // Compared by subtraction, since at_ + bytes could wrap around for a huge length in
        // damaged data. Once this holds, the sum below cannot.
        if (at_ > limit_ || bytes > limit_ - at_)
            failed_ = true;
        while (!failed_ && (at_ > data_.size() || bytes > data_.size() - at_)) {
            if (!fetch(at_ + bytes - data_.size()))
                failed_ = true;
        }
        return !failed_;
    }

    // Reads at least `needed` more bytes, as many again as it holds: false
    // at the end of the section, which a short read shows.
    bool fetch(std::uint64_t needed)
    {
        if (ended_)
            return false;
        const std::uint64_t have = data_.size();
        // Asking for as much as is held doubles the buffer, 4096, 8192, 16384 bytes, so a long
        // string takes few reads. The cap keeps the request within the 32 bits that read() takes.
        const std::uint64_t wanted =
            std::min<std::uint64_t>(std::max({needed, have, first_read}), whole_section);
        std::vector<unsigned char> more;
        if (!sections_.read(section_, start_ + have, static_cast<std::uint32_t>(wanted), more) ||
            more.empty()) {
            ended_ = true;
            return false;
        }
        // Only stops further fetching. The bytes that did arrive are kept and can still be read.
        ended_ = more.size() < wanted;
        data_.insert(data_.end(), more.begin(), more.end());
        return more.size() >= needed;
    }

    const dwarf_sections& sections_;
    dwarf_section section_;
    std::uint64_t start_;
    std::vector<unsigned char> data_;
    std::uint64_t at_ = 0;
    std::uint64_t limit_ = ~std::uint64_t{0};
    bool failed_ = false;
    bool ended_ = false;
};

std::string string_at(const dwarf_sections& sections, dwarf_section section, std::uint64_t offset)
{
    reader in(sections, section, offset);
    return in.string();
}

// Steps over an attribute value; false for a form whose size is not known.
bool skip_value(reader& in, std::uint64_t form, std::uint64_t address_size)
{
    // The reader must stand at the value's first byte. A wrong size here would misplace every
    // attribute after it, which is why an unlisted form gives up instead of guessing.
    switch (form) {
    case DW_FORM_addr:
        in.skip(address_size);
        return true;
    case DW_FORM_data1:
    case DW_FORM_ref1:
    case DW_FORM_flag:
    case DW_FORM_strx1:
    case DW_FORM_addrx1:
        in.skip(1);
        return true;
    case DW_FORM_data2:
    case DW_FORM_ref2:
    case DW_FORM_strx2:
    case DW_FORM_addrx2:
        in.skip(2);
        return true;
    case DW_FORM_strx3:
    case DW_FORM_addrx3:
        in.skip(3);
        return true;
    // References and offsets as 32-bit DWARF has them.
    case DW_FORM_data4:
    case DW_FORM_ref4:
    case DW_FORM_strp:
    case DW_FORM_line_strp:
    case DW_FORM_sec_offset:
    case DW_FORM_ref_addr:
    case DW_FORM_strp_sup:
    case DW_FORM_strx4:
    case DW_FORM_addrx4:
    case DW_FORM_ref_sup4:
        in.skip(4);
        return true;
    case DW_FORM_data8:
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8:
    case DW_FORM_ref_sup8:
        in.skip(8);
        return true;
    case DW_FORM_data16:
        in.skip(16);
        return true;
    case DW_FORM_udata:
    case DW_FORM_sdata:
    case DW_FORM_ref_udata:
    case DW_FORM_strx:
    case DW_FORM_addrx:
    case DW_FORM_loclistx:
    case DW_FORM_rnglistx:
        in.leb128();
        return true;
    case DW_FORM_string:
        in.string();
        return true;
    // Neither takes bytes in .debug_info: the first is true by being there, the second has its
    // value in the abbreviation table.
    case DW_FORM_flag_present:
    case DW_FORM_implicit_const:
        return true;
    case DW_FORM_block1:
        // The length is read first and the skip starts behind it: 02 aa bb moves on by three
        // bytes.
        in.skip(in.fixed(1));
        return true;
    case DW_FORM_block2:
        in.skip(in.fixed(2));
        return true;
    case DW_FORM_block4:
        in.skip(in.fixed(4));
        return true;
    case DW_FORM_block:
    case DW_FORM_exprloc:
        in.skip(in.leb128());
        return true;
    default:
        return false;
    }
}

} // namespace

// Units of 32-bit DWARF only: a 64-bit one starts with 0xffffffff.
std::vector<unit_range> read_unit_ranges(const dwarf_sections& sections)
{
    std::vector<unit_range> ranges;
    reader in(sections, dwarf_section::aranges, 0);
    for (std::uint64_t start = 0;;) {
        in.seek(start);
        const std::uint64_t length = in.fixed(4);
        // Also the normal way out, as reading a length at the end of the section fails.
        if (in.failed() || length == 0 || length >= 0xfffffff0u)
            break;
        // The length does not count its own four bytes: a set at 0 with length 44 is followed by
        // one at 48.
        const std::uint64_t next = start + 4 + length;
        in.fixed(2);
        const auto unit = static_cast<std::uint32_t>(in.fixed(4));
        const std::uint64_t address_size = in.fixed(1);
        in.fixed(1);
        // Tuples are read below as pairs of 8-byte values, so another address size ends the search
        // with the ranges found so far.
        if (address_size != 8)
            break;
        // The tuples are aligned to twice the address size from the set's start.
        in.skip((16 - (in.position() - start) % 16) % 16);
        while (!in.failed() && in.position() + 16 <= next) {
            const std::uint64_t begin = in.fixed(8);
            const std::uint64_t size = in.fixed(8);
            if (in.failed() || (begin == 0 && size == 0))
                break;
            ranges.push_back({begin, begin + size, unit});
        }
        // Taken from the length, not from where the tuples stopped, so bytes after a terminator do
        // no harm.
        start = next;
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const auto& a, const auto& b) { return a.begin < b.begin; });
    return ranges;
}

const unit_range* range_holding(const std::vector<unit_range>& ranges, std::uint64_t pc)
{
    // Finds the first range starting above `pc`; the one before it is the only candidate. With
    // 0x1000-0x1040 and 0x2000-0x2010, 0x1040 selects the first, whose end is exclusive, and
    // yields null.
    const auto after =
        std::upper_bound(ranges.begin(), ranges.end(), pc,
                         [](std::uint64_t value, const unit_range& r) { return value < r.begin; });
    if (after == ranges.begin() || pc >= (after - 1)->end)
        return nullptr;
    return &*(after - 1);
}

std::string read_compile_dir(const dwarf_sections& sections, std::uint32_t unit)
{
    reader info(sections, dwarf_section::info, unit);
    const std::uint64_t length = info.fixed(4);
    const std::uint64_t version = info.fixed(2);
    if (info.failed() || length >= 0xfffffff0u || version < 2 || version > 5)
        return {};
    // Keeps a damaged attribute from running on into the next unit; the 4 is the length field
    // itself.
    info.limit(4 + length);
    std::uint64_t abbrev_offset = 0, address_size = 0;
    // Version 5 puts a unit type first and swaps the address size and the abbreviation offset.
    if (version == 5) {
        info.fixed(1);
        address_size = info.fixed(1);
        abbrev_offset = info.fixed(4);
    } else {
        abbrev_offset = info.fixed(4);
        address_size = info.fixed(1);
    }
    const std::uint64_t code = info.leb128();
    if (info.failed() || code == 0)
        return {};
    // Declarations have no index, so those before the wanted one are read through in full. `info`
    // moves only while the matching one is walked, one value per attribute.
    reader abbrev(sections, dwarf_section::abbrev, abbrev_offset);
    for (;;) {
        const std::uint64_t entry = abbrev.leb128();
        if (entry == 0 || abbrev.failed())
            return {};
        abbrev.leb128();
        abbrev.fixed(1);
        for (;;) {
            const std::uint64_t name = abbrev.leb128();
            const std::uint64_t form = abbrev.leb128();
            // This constant sits in the table itself and must be consumed for every declaration,
            // or the next name and form would be misread.
            if (form == DW_FORM_implicit_const)
                abbrev.leb128();
            if ((name == 0 && form == 0) || abbrev.failed())
                break;
            if (entry != code)
                continue;
            if (name == DW_AT_comp_dir) {
                if (form == DW_FORM_string)
                    return info.string();
                // Both string forms handled below hold a 4-byte offset into their own section.
                const std::uint64_t offset = info.fixed(4);
                if (info.failed())
                    return {};
                if (form == DW_FORM_strp)
                    return string_at(sections, dwarf_section::str, offset);
                if (form == DW_FORM_line_strp)
                    return string_at(sections, dwarf_section::line_str, offset);
                return {};
            }
            if (!skip_value(info, form, address_size) || info.failed())
                return {};
        }
        if (entry == code)
            return {};
    }
}

} // namespace quarn::tracesym::detail
