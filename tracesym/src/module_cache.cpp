#include "module_cache.hpp"

#include "backtrace_name.hpp"
#include "compile_dirs.hpp"
#include "dll_notifications.hpp"
#include "image_headers.hpp"
#include "text.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace quarn::tracesym::detail {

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

// The loader tells of every module it unloads. Each base adds to one of a few
// counts that bases share, so an entry whose count moved on is read afresh:
// at worst needlessly, never wrongly.
constexpr std::size_t unload_counts = 64;
std::atomic<std::uint32_t> unloads[unload_counts];

std::atomic<std::uint32_t>& unloads_at(const void* base)
{
    return unloads[(reinterpret_cast<std::uintptr_t>(base) >> 16) % unload_counts];
}

// The entries in use, each in a slot of its own, in the slots below `used`.
// A lookup scans them without a lock; an entry taken out of use stays valid
// for a lookup still reading it, since entries are never freed.
constexpr std::size_t slot_count = 4096;
std::atomic<module_entry*> slots[slot_count];
std::atomic<std::size_t> used{0};
// Whether the loader tells of unloads; until it does, every lookup asks the
// loader.
std::atomic<bool> watching{false};
// Guards putting entries in use and taking those gone out of the slots for
// good.
std::mutex& slots_lock()
{
    static auto* const lock = new std::mutex;
    return *lock;
}

// The entries that the loader's notice took out of use, linked through
// next_gone, until cached_module takes them off its map (forget_gone).
std::atomic<module_entry*> gone_entries{nullptr};

// Called under the loader's lock: no allocation, no lock.
void mark_gone(module_entry& entry)
{
    if (entry.gone.exchange(true, std::memory_order_seq_cst))
        return;
    module_entry* head = gone_entries.load(std::memory_order_relaxed);
    do
        entry.next_gone = head;
    while (!gone_entries.compare_exchange_weak(head, &entry, std::memory_order_release,
                                               std::memory_order_relaxed));
}

// Takes the entries a loaded or unloaded module makes stale out of use: for an
// unload, the module's own; for a load, any that lies where the module now
// does, should its unload have gone untold.
void take_out_of_use(ULONG reason, const shared::dll_notification_data& data)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(data.dll_base);
    const std::uintptr_t end = begin + data.size_of_image;
    const std::size_t count = used.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        module_entry* entry = slots[i].load(std::memory_order_acquire);
        if (entry == nullptr)
            continue;
        const auto entry_begin = reinterpret_cast<std::uintptr_t>(entry->handle);
        const bool gone = reason == shared::dll_unloaded ? entry_begin == begin
                                                         : entry_begin < end && begin < entry->end;
        if (gone && slots[i].compare_exchange_strong(entry, nullptr, std::memory_order_acq_rel))
            mark_gone(*entry);
    }
}

// Runs under the loader's lock, for an unload before the module's memory is
// released: it only counts and clears slots.
VOID NTAPI count_unload(ULONG reason, const shared::dll_notification_data* data, PVOID)
{
    if ((reason != shared::dll_loaded && reason != shared::dll_unloaded) || data == nullptr)
        return;
    take_out_of_use(reason, *data);
    if (reason == shared::dll_unloaded)
        unloads_at(data->dll_base).fetch_add(1, std::memory_order_release);
}

// Registered on first use; unregistered when this library is unloaded,
// whose code the loader would call otherwise.
class unload_watch {
public:
    unload_watch()
    {
        if (LdrRegisterDllNotification(0, count_unload, nullptr, &cookie_) != 0)
            cookie_ = nullptr;
        else
            watching.store(true, std::memory_order_release);
    }
    unload_watch(const unload_watch&) = delete;
    unload_watch& operator=(const unload_watch&) = delete;
    ~unload_watch()
    {
        watching.store(false, std::memory_order_release);
        if (cookie_ != nullptr)
            LdrUnregisterDllNotification(cookie_);
    }

private:
    void* cookie_ = nullptr;
};

bool same_image(const module_entry& entry, const std::wstring& path, const loaded_image& image)
{
    return entry.image.time_stamp == image.time_stamp && entry.image.size == image.size &&
           entry.image.has_codeview == image.has_codeview &&
           entry.image.codeview == image.codeview && entry.wide_path == path;
}

// Debug information is read from the file, so a file replaced since the
// module was loaded describes other code: its exports are all that count
// then. Time stamps and sizes tell most builds apart, but not those linked
// without a time stamp; a CodeView record (a PDB's signature, a build id)
// changes with the code, and where neither has one the code itself is
// compared, and the debug information that the loader mapped with it.
bool file_describes_image(const std::wstring& path, HMODULE module, const image_file& file,
                          const loaded_image& image, std::uint64_t& code_hash)
{
    code_hash = 0;
    if (file.time_stamp != image.time_stamp || file.size != image.size)
        return false;
    if (file.has_codeview || image.has_codeview)
        return file.has_codeview && image.has_codeview && file.codeview == image.codeview;
    return file_holds_loaded_code(path.c_str(), module, code_hash);
}

debug_format trusted_format(const std::wstring& path, HMODULE module, const loaded_image& image,
                            image_file& file, std::uint64_t& code_hash)
{
    code_hash = 0;
    if (!read_image_file(path.c_str(), file) || !(file.has_dwarf || image.has_codeview) ||
        !file_describes_image(path, module, file, image, code_hash))
        return debug_format::none;
    if (!file.has_dwarf)
        return debug_format::pdb;
    return image.names_pdb ? debug_format::pdb_and_dwarf : debug_format::dwarf;
}

module_entry* new_entry(HMODULE module, const std::wstring& path, const loaded_image& image)
{
    auto entry = std::make_unique<module_entry>();
    entry->handle = module;
    entry->wide_path = path;
    entry->backtrace_name = backtrace_name(path);
    entry->name = base_name(path);
    entry->image = image;
    entry->end = reinterpret_cast<std::uintptr_t>(module) + image.size;
    entry->exports = read_exports(module);
    entry->format = trusted_format(path, module, image, entry->file, entry->code_hash);
    if (reads_pdb(entry->format))
        entry->section_rvas = section_addresses(module);
    return entry.release();
}

// A module loaded again at the base of an entry, from the same file: the
// entry serves it if the file still describes it and is the build the entry
// was read from, so that a program that loads and frees a module over and
// over keeps one entry for it.
bool holds_same_build(const module_entry& entry, HMODULE module, const loaded_image& image)
{
    image_file file;
    std::uint64_t code_hash = 0;
    const debug_format format = trusted_format(entry.wide_path, module, image, file, code_hash);
    return format == entry.format &&
           (format == debug_format::none ||
            (code_hash == entry.code_hash && file.preferred_base == entry.file.preferred_base));
}

// Entries are freed once no resolution that may hold them is under way.
// Each resolution counts itself in one of two counts, by the parity of the
// epoch it started in. Entries taken off the map wait in `retired`; the next
// entry_use to end moves them to `waiting` and starts a new epoch, so that
// no resolution started since can find them, and frees them once the count
// of the epoch before has dropped to zero.
std::atomic<std::uint64_t> epoch{0};
std::atomic<std::uint64_t> under_way[2];
std::atomic<bool> to_free{false};

struct retired_entries {
    std::mutex lock;
    // Both linked through next_gone.
    module_entry* retired = nullptr;
    module_entry* waiting = nullptr;
    std::uint64_t waiting_epoch = 0;
};

retired_entries& retirement()
{
    static auto* const entries = new retired_entries;
    return *entries;
}

void retire(module_entry& entry)
{
    retired_entries& entries = retirement();
    const std::lock_guard<std::mutex> hold(entries.lock);
    entry.next_gone = entries.retired;
    entries.retired = &entry;
    to_free.store(true, std::memory_order_seq_cst);
}

void free_unused()
{
    retired_entries& entries = retirement();
    std::unique_lock<std::mutex> hold(entries.lock, std::try_to_lock);
    if (!hold.owns_lock())
        return;
    const auto drained = [&] {
        return under_way[entries.waiting_epoch & 1].load(std::memory_order_seq_cst) == 0;
    };
    module_entry* freeable = nullptr;
    if (entries.waiting != nullptr && drained()) {
        freeable = entries.waiting;
        entries.waiting = nullptr;
    }
    if (entries.waiting == nullptr && entries.retired != nullptr) {
        entries.waiting = entries.retired;
        entries.retired = nullptr;
        entries.waiting_epoch = epoch.fetch_add(1, std::memory_order_seq_cst);
        if (drained()) {
            module_entry* last = entries.waiting;
            while (last->next_gone != nullptr)
                last = last->next_gone;
            last->next_gone = freeable;
            freeable = entries.waiting;
            entries.waiting = nullptr;
        }
    }
    to_free.store(entries.retired != nullptr || entries.waiting != nullptr,
                  std::memory_order_seq_cst);
    hold.unlock();
    while (freeable != nullptr) {
        module_entry* const next = freeable->next_gone;
        delete freeable;
        freeable = next;
    }
}

using entry_map = std::map<HMODULE, std::vector<module_entry*>>;

// Takes the entries the loader's notice took out of use off the map and out
// of the slots for good, should one have been put in use again meanwhile, and
// retires them.
void forget_gone(entry_map& entries)
{
    module_entry* entry = gone_entries.exchange(nullptr, std::memory_order_acquire);
    if (entry == nullptr)
        return;
    const std::lock_guard<std::mutex> hold(slots_lock());
    while (entry != nullptr) {
        module_entry* const next = entry->next_gone;
        const auto at_base = entries.find(entry->handle);
        if (at_base != entries.end()) {
            std::vector<module_entry*>& list = at_base->second;
            list.erase(std::remove(list.begin(), list.end(), entry), list.end());
            if (list.empty())
                entries.erase(at_base);
        }
        const std::size_t count = used.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < count; ++i) {
            module_entry* in_use = entry;
            slots[i].compare_exchange_strong(in_use, nullptr, std::memory_order_acq_rel);
        }
        retire(*entry);
        entry = next;
    }
}

} // namespace

module_entry::~module_entry()
{
    free_compile_dirs(compile_dirs);
}

entry_use::entry_use()
{
    for (;;) {
        epoch_ = epoch.load(std::memory_order_seq_cst);
        under_way[epoch_ & 1].fetch_add(1, std::memory_order_seq_cst);
        if (epoch.load(std::memory_order_seq_cst) == epoch_)
            return;
        under_way[epoch_ & 1].fetch_sub(1, std::memory_order_seq_cst);
    }
}

entry_use::~entry_use()
{
    under_way[epoch_ & 1].fetch_sub(1, std::memory_order_seq_cst);
    if (to_free.load(std::memory_order_seq_cst))
        free_unused();
}

module_entry& cached_module(HMODULE module, const std::wstring& path)
{
    // Never destroyed: a thread may still resolve while the process exits.
    static auto* const lock = new std::mutex;
    static auto* const entries = new entry_map;
    static const unload_watch watch;
    // The caller's reference keeps the module loaded: the count cannot move
    // on for it until the entry is made.
    const std::uint32_t unloads_now = unloads_at(module).load(std::memory_order_acquire);
    loaded_image image;
    read_loaded_image(module, image);
    const std::lock_guard<std::mutex> hold(*lock);
    forget_gone(*entries);
    std::vector<module_entry*>& at_base = (*entries)[module];
    for (module_entry* entry : at_base) {
        if (entry->gone.load(std::memory_order_seq_cst) || !same_image(*entry, path, image))
            continue;
        if (entry->unloads_seen == unloads_now)
            return *entry;
        if (holds_same_build(*entry, module, image)) {
            entry->unloads_seen = unloads_now;
            return *entry;
        }
    }
    at_base.reserve(at_base.size() + 1);
    module_entry* const entry = new_entry(module, path, image);
    entry->unloads_seen = unloads_now;
    at_base.push_back(entry);
    return *entry;
}

namespace {

// Wine tells of no unload of a program loaded as a module, so only DLLs, and
// the process's own program, which stays, are looked up without the loader.
bool unload_is_told(HMODULE module)
{
    if (module == GetModuleHandleW(nullptr))
        return true;
    const IMAGE_NT_HEADERS64* const nt = shared::loaded_nt_headers(module);
    return nt != nullptr && (nt->FileHeader.Characteristics & IMAGE_FILE_DLL) != 0;
}

module_entry* entry_in_use(std::uintptr_t address)
{
    const std::size_t count = used.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        module_entry* const entry = slots[i].load(std::memory_order_acquire);
        if (entry != nullptr && address >= reinterpret_cast<std::uintptr_t>(entry->handle) &&
            address < entry->end)
            return entry;
    }
    return nullptr;
}

// Called while a module_ref holds the module, so that it cannot be unloaded
// before its entry is in use.
void put_in_use(module_entry& entry)
{
    const std::lock_guard<std::mutex> hold(slots_lock());
    // Gone, it waits to be taken off the map, or was already.
    if (entry.gone.load(std::memory_order_seq_cst))
        return;
    const std::size_t count = used.load(std::memory_order_relaxed);
    std::size_t free_slot = count;
    for (std::size_t i = 0; i < count; ++i) {
        module_entry* const in_use = slots[i].load(std::memory_order_acquire);
        if (in_use == &entry)
            return;
        if (in_use == nullptr && free_slot == count)
            free_slot = i;
    }
    if (free_slot == slot_count)
        return;
    module_entry* empty = nullptr;
    if (!slots[free_slot].compare_exchange_strong(empty, &entry, std::memory_order_acq_rel))
        return;
    if (free_slot == count)
        used.store(count + 1, std::memory_order_release);
}

} // namespace

module_entry* module_at(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    if (watching.load(std::memory_order_acquire)) {
        if (module_entry* const entry = entry_in_use(at))
            return entry;
    }
    const module_ref module(address);
    if (module.handle() == nullptr)
        return nullptr;
    module_entry& entry = cached_module(module.handle(), module_path(module.handle()));
    // The image was read as a 64-bit PE image when its end is known.
    if (at < entry.end && watching.load(std::memory_order_acquire) &&
        unload_is_told(module.handle()))
        put_in_use(entry);
    return &entry;
}

const std::vector<named_address>& code_symbols(module_entry& module)
{
    if (!module.code_symbols_read.load(std::memory_order_acquire)) {
        const std::lock_guard<std::mutex> hold(module.code_symbols_lock);
        if (!module.code_symbols_read.load(std::memory_order_relaxed)) {
            module.code_symbols = read_code_symbols(module.wide_path.c_str());
            module.code_symbols_read.store(true, std::memory_order_release);
        }
    }
    return module.code_symbols;
}

} // namespace quarn::tracesym::detail
