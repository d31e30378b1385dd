// Texts made from a module's debug information, such as demangled names,
// found by the address of the text they were made from, which lives as long
// as the module's entry. Lookups take no lock, so that threads resolving at
// once do not wait for each other; additions are rare once a module is warm.
#ifndef QUARN_TRACESYM_TEXT_CACHE_HPP
#define QUARN_TRACESYM_TEXT_CACHE_HPP

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quarn::tracesym::detail {

class text_cache {
public:
    text_cache() = default;
    text_cache(const text_cache&) = delete;
    text_cache& operator=(const text_cache&) = delete;

    // Null when `key` was never added.
    const std::string* find(const void* key) const
    {
        const table* const current = table_.load(std::memory_order_acquire);
        if (current == nullptr)
            return nullptr;
        for (std::size_t i = slot_of(key, current->mask);; i = (i + 1) & current->mask) {
            const entry* const found = current->slots[i].load(std::memory_order_acquire);
            if (found == nullptr)
                return nullptr;
            if (found->key == key)
                return &found->text;
        }
    }

    // What is kept under `key`: `text`, or what another thread added first.
    // Throws std::bad_alloc.
    const std::string& add(const void* key, std::string text)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (const std::string* known = find(key))
            return *known;
        table* current = table_.load(std::memory_order_relaxed);
        if (current == nullptr || 2 * (count_ + 1) > current->mask + 1)
            current = grown(current);
        entries_.push_back(std::make_unique<entry>(entry{key, std::move(text)}));
        const entry* const added = entries_.back().get();
        std::size_t i = slot_of(key, current->mask);
        while (current->slots[i].load(std::memory_order_relaxed) != nullptr)
            i = (i + 1) & current->mask;
        current->slots[i].store(added, std::memory_order_release);
        ++count_;
        return added->text;
    }

private:
    struct entry {
        const void* key;
        std::string text;
    };
    struct table {
        explicit table(std::size_t size)
            : mask(size - 1), slots(std::make_unique<std::atomic<const entry*>[]>(size))
        {
        }
        std::size_t mask;
        std::unique_ptr<std::atomic<const entry*>[]> slots;
    };

    static std::size_t slot_of(const void* key, std::size_t mask)
    {
        const auto bits = reinterpret_cast<std::uintptr_t>(key);
        return static_cast<std::size_t>((bits ^ (bits >> 17)) * 0x9E3779B97F4A7C15ull >> 20) & mask;
    }

    // A table twice the size holding every entry, published for lookups;
    // the old one stays, as a lookup may still be reading it.
    table* grown(const table* old)
    {
        const std::size_t size = old == nullptr ? 64 : 2 * (old->mask + 1);
        tables_.push_back(std::make_unique<table>(size));
        table* const bigger = tables_.back().get();
        for (const auto& kept : entries_) {
            std::size_t i = slot_of(kept->key, bigger->mask);
            while (bigger->slots[i].load(std::memory_order_relaxed) != nullptr)
                i = (i + 1) & bigger->mask;
            bigger->slots[i].store(kept.get(), std::memory_order_relaxed);
        }
        table_.store(bigger, std::memory_order_release);
        return bigger;
    }

    std::atomic<table*> table_{nullptr};
    std::mutex lock_;
    std::size_t count_ = 0;
    std::vector<std::unique_ptr<entry>> entries_;
    std::vector<std::unique_ptr<table>> tables_;
};

} // namespace quarn::tracesym::detail

#endif
