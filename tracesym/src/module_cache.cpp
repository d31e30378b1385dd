#include "module_cache.hpp"

#include "text.hpp"

#include <map>
#include <memory>
#include <vector>

namespace quarn::tracesym {

module_ref::module_ref(const void* address)
{
    // Given null, GetModuleHandleExW answers the program's own module even
    // when asked for the module that holds an address.
    if (address == nullptr || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                                  static_cast<LPCWSTR>(address), &handle_))
        handle_ = nullptr;
}

module_ref::~module_ref()
{
    if (handle_ != nullptr)
        FreeLibrary(handle_);
}

std::wstring module_path(HMODULE module)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string base_name(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    return to_utf8(path.data() + start, path.size() - start);
}

namespace {

bool same_image(const module_entry& entry, const std::wstring& path, const loaded_image& image)
{
    return entry.image.time_stamp == image.time_stamp && entry.image.size == image.size &&
           entry.wide_path == path;
}

// Debug information is read from the file, so a file replaced since the
// module was loaded describes other code: its exports are all that count
// then. Time stamps and sizes tell most builds apart, but not those linked
// without a time stamp; a CodeView record (a PDB's signature, a build id)
// changes with the code, and where neither has one the code itself is
// compared.
bool file_describes_image(const std::wstring& path, HMODULE module, const image_file& file,
                          const loaded_image& image)
{
    if (file.time_stamp != image.time_stamp || file.size != image.size)
        return false;
    if (file.has_codeview || image.has_codeview)
        return file.has_codeview && image.has_codeview && file.codeview == image.codeview;
    return file_holds_loaded_code(path.c_str(), module);
}

module_entry* new_entry(HMODULE module, const std::wstring& path, const loaded_image& image)
{
    auto entry = std::make_unique<module_entry>();
    entry->handle = module;
    entry->wide_path = path;
    entry->path = to_utf8(path.data(), path.size());
    entry->name = base_name(path);
    entry->image = image;
    if (read_image_file(path.c_str(), entry->file) &&
        (entry->file.has_dwarf || image.has_codeview) &&
        file_describes_image(path, module, entry->file, image))
        entry->format = entry->file.has_dwarf ? debug_format::dwarf : debug_format::pdb;
    return entry.release();
}

} // namespace

module_entry& cached_module(HMODULE module, const std::wstring& path)
{
    // Never destroyed: a thread may still resolve while the process exits.
    static auto* const lock = new std::mutex;
    static auto* const entries = new std::map<HMODULE, std::vector<module_entry*>>;
    loaded_image image;
    read_loaded_image(module, image);
    const std::lock_guard<std::mutex> hold(*lock);
    std::vector<module_entry*>& at_base = (*entries)[module];
    for (module_entry* entry : at_base)
        if (same_image(*entry, path, image))
            return *entry;
    at_base.reserve(at_base.size() + 1);
    module_entry* const entry = new_entry(module, path, image);
    at_base.push_back(entry);
    return *entry;
}

} // namespace quarn::tracesym
