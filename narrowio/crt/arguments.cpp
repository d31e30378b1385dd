#include <quarn/narrowio/arguments.hpp>
#include <quarn/narrowio/convert.hpp>

#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace quarn::narrowio {

namespace {

bool is_blank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// Backslashes are literal but before a quote: 2n of them and a quote give n
// and the quote opens or closes a quoted part; 2n + 1 give n and a literal
// quote. Inside a quoted part, "" gives a literal quote and the part goes
// on. Blanks outside quoted parts separate arguments. The program name
// follows the same rules, but starts at the first character, even a blank.
std::vector<std::wstring> split(const wchar_t* p)
{
    std::vector<std::wstring> out;
    for (;;) {
        if (!out.empty()) {
            while (is_blank(*p))
                ++p;
            if (*p == L'\0')
                return out;
        }
        std::wstring argument;
        bool quoted = false;
        for (;;) {
            std::size_t slashes = 0;
            while (*p == L'\\') {
                ++p;
                ++slashes;
            }
            bool copy = true;
            if (*p == L'"') {
                if (slashes % 2 == 0) {
                    if (quoted && p[1] == L'"') {
                        ++p;
                    } else {
                        copy = false;
                        quoted = !quoted;
                    }
                }
                slashes /= 2;
            }
            argument.append(slashes, L'\\');
            if (*p == L'\0' || (!quoted && is_blank(*p)))
                break;
            if (copy)
                argument += *p;
            ++p;
        }
        out.push_back(std::move(argument));
    }
}

struct argument_lists {
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

argument_lists split_command_line()
{
    const wchar_t* line = ::GetCommandLineW();
    const std::vector<std::wstring> wide = split(line != nullptr ? line : L"");
    argument_lists lists;
    lists.strings.reserve(wide.size());
    for (const std::wstring& argument : wide)
        lists.strings.push_back(narrow(argument));
    for (std::string& argument : lists.strings)
        lists.pointers.push_back(argument.data());
    lists.pointers.push_back(nullptr);
    return lists;
}

argument_lists& lists()
{
    static argument_lists split = split_command_line();
    return split;
}

} // namespace

const std::vector<std::string>& arguments()
{
    return lists().strings;
}

int argc()
{
    return static_cast<int>(lists().strings.size());
}

char** argv()
{
    return lists().pointers.data();
}

} // namespace quarn::narrowio
