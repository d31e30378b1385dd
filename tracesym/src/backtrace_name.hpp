#ifndef QUARN_TRACESYM_BACKTRACE_NAME_HPP
#define QUARN_TRACESYM_BACKTRACE_NAME_HPP

#include "libbacktrace/wide_name.h"

#include <string>

namespace quarn::tracesym::detail {

// The name libbacktrace is given for a module's file: its wide path as the
// system gave it, spelt so that the file opened is that very file, even when
// the path is not well-formed UTF-16 and so has no UTF-8 form.
inline std::string backtrace_name(const std::wstring& path)
{
    std::string name(quarn_tracesym_wide_name_size(path.size()) - 1, '\0');
    quarn_tracesym_spell_wide_name(path.data(), path.size(), name.data());
    return name;
}

} // namespace quarn::tracesym::detail

#endif
