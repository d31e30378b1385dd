#include "compile_dir_reader.hpp"

#include <algorithm>

namespace quarn::tracesym {

namespace {

// Reads little-endian values and LEB128 numbers from a buffer; running past
// its end marks it failed and yields zeros.
class reader {
public:
    reader(const std::vector<unsigned char>& data, std::size_t at = 0) : data_(data), at_(at) {}
    bool failed() const { return failed_; }
    std::size_t position() const { return at_; }

    std::uint64_t fixed(std::size_t bytes)
    {
        if (!room(bytes))
            return 0;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            value |= std::uint64_t{data_[at_ + i]} << (8 * i);
        at_ += bytes;
        return value;
    }

    std::uint64_t leb128()
    {
        std::uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            if (!room(1))
                return 0;
            const unsigned char byte = data_[at_++];
            if (shift < 64)
                value |= std::uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
    }

    std::string string()
    {
        std::string text;
        while (room(1) && data_[at_] != 0)
            text += static_cast<char>(data_[at_++]);
        skip(1);
        return text;
    }

    void skip(std::uint64_t bytes)
    {
        if (room(bytes))
            at_ += static_cast<std::size_t>(bytes);
    }

private:
    bool room(std::uint64_t bytes)
    {
        if (!failed_ && bytes <= data_.size() - at_)
            return true;
        failed_ = true;
        return false;
    }

    const std::vector<unsigned char>& data_;
    std::size_t at_;
    bool failed_ = false;
};

std::string string_at(const dwarf_sections& sections, dwarf_section section, std::uint64_t offset)
{
    std::vector<unsigned char> data;
    if (!sections.read(section, offset, 4096, data))
        return {};
    reader in(data);
    return in.string();
}

enum : std::uint64_t {
    at_comp_dir = 0x1b,
    form_string = 0x08,
    form_strp = 0x0e,
    form_line_strp = 0x1f,
    form_implicit_const = 0x21,
};

// Steps over an attribute value; false for a form whose size is not known.
bool skip_value(reader& in, std::uint64_t form, std::uint64_t address_size)
{
    switch (form) {
    case 0x01: // addr
        in.skip(address_size);
        return true;
    case 0x0b:
    case 0x11:
    case 0x0c:
    case 0x25:
    case 0x29: // data1 ref1 flag strx1 addrx1
        in.skip(1);
        return true;
    case 0x05:
    case 0x12:
    case 0x26:
    case 0x2a: // data2 ref2 strx2 addrx2
        in.skip(2);
        return true;
    case 0x27:
    case 0x2b: // strx3 addrx3
        in.skip(3);
        return true;
    case 0x06:
    case 0x13:
    case 0x0e:
    case 0x1f:
    case 0x17:
    case 0x10:
    case 0x1d:
    case 0x28:
    case 0x2c:
    case 0x1c: // 4-byte data, references and offsets of 32-bit DWARF
        in.skip(4);
        return true;
    case 0x07:
    case 0x14:
    case 0x20:
    case 0x24: // data8 ref8 ref_sig8 ref_sup8
        in.skip(8);
        return true;
    case 0x1e: // data16
        in.skip(16);
        return true;
    case 0x0f:
    case 0x0d:
    case 0x15:
    case 0x1a:
    case 0x1b:
    case 0x22:
    case 0x23:
        in.leb128(); // udata sdata ref_udata strx addrx loclistx rnglistx
        return true;
    case form_string:
        in.string();
        return true;
    case 0x19:
    case form_implicit_const: // flag_present, implicit_const
        return true;
    case 0x0a: // block1
        in.skip(in.fixed(1));
        return true;
    case 0x03: // block2
        in.skip(in.fixed(2));
        return true;
    case 0x04: // block4
        in.skip(in.fixed(4));
        return true;
    case 0x09:
    case 0x18: // block exprloc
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
    std::vector<unsigned char> data;
    if (!sections.read(dwarf_section::aranges, 0, whole_section, data))
        return ranges;
    for (std::size_t start = 0; start + 4 <= data.size();) {
        reader in(data, start);
        const std::uint64_t length = in.fixed(4);
        if (length == 0 || length >= 0xfffffff0u)
            break;
        const std::size_t next = start + 4 + static_cast<std::size_t>(length);
        in.fixed(2);
        const auto unit = static_cast<std::uint32_t>(in.fixed(4));
        const std::uint64_t address_size = in.fixed(1);
        in.fixed(1);
        if (address_size != 8)
            break;
        // The tuples are aligned to twice the address size from the set's start.
        in.skip((16 - (in.position() - start) % 16) % 16);
        while (!in.failed() && in.position() + 16 <= next) {
            const std::uint64_t begin = in.fixed(8);
            const std::uint64_t size = in.fixed(8);
            if (begin == 0 && size == 0)
                break;
            ranges.push_back({begin, begin + size, unit});
        }
        start = next;
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const auto& a, const auto& b) { return a.begin < b.begin; });
    return ranges;
}

const unit_range* range_holding(const std::vector<unit_range>& ranges, std::uint64_t pc)
{
    const auto after =
        std::upper_bound(ranges.begin(), ranges.end(), pc,
                         [](std::uint64_t value, const unit_range& r) { return value < r.begin; });
    if (after == ranges.begin() || pc >= (after - 1)->end)
        return nullptr;
    return &*(after - 1);
}

std::string read_compile_dir(const dwarf_sections& sections, std::uint32_t unit)
{
    std::vector<unsigned char> head;
    if (!sections.read(dwarf_section::info, unit, 4096, head))
        return {};
    reader info(head);
    const std::uint64_t length = info.fixed(4);
    const std::uint64_t version = info.fixed(2);
    if (length >= 0xfffffff0u || version < 2 || version > 5)
        return {};
    std::uint64_t abbrev_offset = 0, address_size = 0;
    if (version == 5) {
        info.fixed(1);
        address_size = info.fixed(1);
        abbrev_offset = info.fixed(4);
    } else {
        abbrev_offset = info.fixed(4);
        address_size = info.fixed(1);
    }
    const std::uint64_t code = info.leb128();
    std::vector<unsigned char> abbrevs;
    if (info.failed() || code == 0 ||
        !sections.read(dwarf_section::abbrev, abbrev_offset, 65536, abbrevs))
        return {};
    reader abbrev(abbrevs);
    for (;;) {
        const std::uint64_t entry = abbrev.leb128();
        if (entry == 0 || abbrev.failed())
            return {};
        abbrev.leb128();
        abbrev.fixed(1);
        for (;;) {
            const std::uint64_t name = abbrev.leb128();
            const std::uint64_t form = abbrev.leb128();
            if (form == form_implicit_const)
                abbrev.leb128();
            if ((name == 0 && form == 0) || abbrev.failed())
                break;
            if (entry != code)
                continue;
            if (name == at_comp_dir) {
                if (form == form_string)
                    return info.string();
                const std::uint64_t offset = info.fixed(4);
                if (info.failed())
                    return {};
                if (form == form_strp)
                    return string_at(sections, dwarf_section::str, offset);
                if (form == form_line_strp)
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

} // namespace quarn::tracesym
