// C++ conveniences over <quarn/tracesym.h>: the frames of a throw-time dump
// (quarn/throwsnap.h) resolved, and one line of text for each.
#ifndef QUARN_TRACESYM_HPP
#define QUARN_TRACESYM_HPP

#include <quarn/throwsnap.h>
#include <quarn/tracesym.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quarn::stacktrace {

struct resolved_frame {
    const void* address;
    std::string module;
    std::uintptr_t offset;
    std::string function;
    std::string file;
    unsigned line;
};

inline resolved_frame resolve_frame(const void* address)
{
    quarn_resolved_frame found;
    quarn_tracesym_resolve(address, &found);
    return {address,        found.module, static_cast<std::uintptr_t>(found.offset),
            found.function, found.file,   found.line};
}

// Every frame of the dump, innermost first; none for a null dump.
inline std::vector<resolved_frame> resolve_frame_dump(const void* dump)
{
    std::vector<resolved_frame> frames;
    if (dump == nullptr)
        return frames;
    const auto* slots = static_cast<const std::uint64_t*>(dump);
    for (int i = 0; i < QUARN_THROWSNAP_FRAME_DUMP_ADDRESSES && slots[i] != 0; ++i)
        frames.push_back(resolve_frame(reinterpret_cast<const void*>(slots[i])));
    return frames;
}

// `function at file:line (module+0xOFFSET)`, leaving out what is not known;
// `0xADDRESS` for an address in no module.
inline std::string to_string(const resolved_frame& frame)
{
    char number[40];
    std::string text = frame.function;
    if (!frame.file.empty()) {
        text += text.empty() ? "" : " at ";
        text += frame.file;
        if (frame.line != 0) {
            std::snprintf(number, sizeof number, ":%u", frame.line);
            text += number;
        }
    }
    if (frame.module.empty()) {
        std::snprintf(
            number, sizeof number, "0x%llx",
            static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(frame.address)));
    } else {
        std::snprintf(number, sizeof number, "+0x%llx",
                      static_cast<unsigned long long>(frame.offset));
    }
    const std::string where = frame.module.empty() ? number : frame.module + number;
    return text.empty() ? where : text + " (" + where + ")";
}

} // namespace quarn::stacktrace

#endif
