// The headers of an image the loader mapped in this process, read in place:
// the export table's reader and the resolver's readers of a loaded module
// start from them. No heap and no lock is used.
#ifndef QUARN_SHARED_IMAGE_HEADERS_HPP
#define QUARN_SHARED_IMAGE_HEADERS_HPP

#include <windows.h>

#include <cstdint>

namespace quarn::shared {

// The NT headers at `base`, null when they are not those of a 64-bit PE
// image. The loader maps at least the first page of an image, which is where
// linkers put the headers; headers that reach past it are not believed.
inline const IMAGE_NT_HEADERS64* loaded_nt_headers(const void* base) noexcept
{
    constexpr std::uint64_t mapped = 4096;
    if (base == nullptr)
        return nullptr;
    const auto* const bytes = static_cast<const unsigned char*>(base);
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 ||
        static_cast<std::uint64_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > mapped)
        return nullptr;
    const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return nullptr;
    return nt;
}

} // namespace quarn::shared

#endif
