// The export table of a module loaded in this process, read in place: both
// trace DLLs read it, the trace library while the loader notifies it of a
// run-time, the resolver for names of code without debug information. Every
// part is checked to lie inside the image, so that a damaged or hostile
// table gives nothing rather than a fault; no heap and no lock is used.
#ifndef QUARN_SHARED_EXPORT_TABLE_HPP
#define QUARN_SHARED_EXPORT_TABLE_HPP

#include "image_headers.hpp"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarn::shared {

class export_table {
public:
    // An empty table when the module's headers are not those of a 64-bit
    // image or its table does not lie inside the image.
    explicit export_table(const void* module) noexcept
    {
        const auto* const base = static_cast<const unsigned char*>(module);
        const IMAGE_NT_HEADERS64* const nt = loaded_nt_headers(base);
        if (nt == nullptr || nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT)
            return;
        image_size_ = nt->OptionalHeader.SizeOfImage;
        const IMAGE_DATA_DIRECTORY& entry =
            nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        if (!fits(entry.VirtualAddress, entry.Size, 1) ||
            entry.Size < sizeof(IMAGE_EXPORT_DIRECTORY))
            return;
        const auto* const exports =
            reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
        if (!fits(exports->AddressOfFunctions, exports->NumberOfFunctions, sizeof(DWORD)) ||
            (exports->NumberOfNames != 0 &&
             (!fits(exports->AddressOfNames, exports->NumberOfNames, sizeof(DWORD)) ||
              !fits(exports->AddressOfNameOrdinals, exports->NumberOfNames, sizeof(WORD)))))
            return;
        base_ = base;
        directory_start_ = entry.VirtualAddress;
        directory_size_ = entry.Size;
        exports_ = exports;
    }

    std::uint32_t function_count() const noexcept
    {
        return exports_ == nullptr ? 0 : exports_->NumberOfFunctions;
    }
    std::uint32_t name_count() const noexcept
    {
        return exports_ == nullptr ? 0 : exports_->NumberOfNames;
    }
    // What the first function's ordinal is.
    std::uint32_t ordinal_base() const noexcept { return exports_ == nullptr ? 0 : exports_->Base; }

    // The address of a function's code, from the module's base; 0 for an
    // unused slot, a forwarder to another module (which holds no code here)
    // or one that lies outside the image.
    std::uint32_t function_rva(std::uint32_t index) const noexcept
    {
        if (index >= function_count())
            return 0;
        const std::uint32_t at = read_rva(exports_->AddressOfFunctions, index);
        const bool forwarder = at - directory_start_ < directory_size_;
        return forwarder || at >= image_size_ ? 0 : at;
    }

    // The name at `index` of the table's sorted names, and in `function` the
    // index of the function it names; null when it lies outside the image.
    // A name runs to its terminator or the end of the image.
    const char* name(std::uint32_t index, std::uint32_t& function,
                     std::size_t& length) const noexcept
    {
        if (index >= name_count())
            return nullptr;
        const std::uint32_t at = read_rva(exports_->AddressOfNames, index);
        if (at == 0 || at >= image_size_)
            return nullptr;
        WORD ordinal;
        std::memcpy(&ordinal,
                    base_ + exports_->AddressOfNameOrdinals + std::size_t{index} * sizeof ordinal,
                    sizeof ordinal);
        function = ordinal;
        const char* const text = reinterpret_cast<const char*>(base_ + at);
        length = strnlen(text, image_size_ - at);
        return text;
    }

    // The code of the function exported by this name; null when there is
    // none or the export forwards to another module.
    const void* find(const char* wanted) const noexcept
    {
        const std::size_t wanted_length = std::strlen(wanted);
        for (std::uint32_t i = 0; i < name_count(); ++i) {
            std::uint32_t function = 0;
            std::size_t length = 0;
            const char* const text = name(i, function, length);
            if (text == nullptr || length != wanted_length ||
                std::memcmp(text, wanted, length) != 0)
                continue;
            const std::uint32_t at = function_rva(function);
            return at == 0 ? nullptr : base_ + at;
        }
        return nullptr;
    }

private:
    bool fits(std::uint32_t at, std::uint64_t count, std::size_t unit) const noexcept
    {
        return at != 0 && at + count * unit <= image_size_;
    }

    std::uint32_t read_rva(std::uint32_t array, std::uint32_t index) const noexcept
    {
        DWORD value;
        std::memcpy(&value, base_ + array + std::size_t{index} * sizeof value, sizeof value);
        return value;
    }

    const unsigned char* base_ = nullptr;
    const IMAGE_EXPORT_DIRECTORY* exports_ = nullptr;
    std::uint32_t image_size_ = 0;
    std::uint32_t directory_start_ = 0;
    std::uint32_t directory_size_ = 0;
};

} // namespace quarn::shared

#endif
