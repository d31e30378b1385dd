#include "demo.hpp"

#include <quarn/narrowio.hpp>

#include <string>

namespace nio = quarn::narrowio;

// Echoes each line typed, in any script, through cin and cout. On a console
// the program sees UTF-8 while the console gets UTF-16; when the input is not
// a console the loop simply ends at the end of the input.
void demo_console()
{
    nio::cout << "== Console echo (type a line in any script; Ctrl+Z then Enter ends) ==\n";
    std::string line;
    // No flush: reading cin flushes the prompt, as cin is tied to cout.
    while (nio::cout << "> ", std::getline(nio::cin, line)) {
        nio::cout << "you typed \"" << line << "\": " << line.size() << " bytes of UTF-8\n";
    }
    nio::cout << "\nend of input\n" << std::flush;
}
