// Reads console lines until the end of input, as the demo does, then says
// how many it read and exits with the code its argument gives.
#include <quarn/narrowio.hpp>

#include <cstdlib>
#include <string>

namespace nio = quarn::narrowio;

int main(int argc, char** argv)
{
    int lines = 0;
    std::string line;
    while (nio::cout << "> ", std::getline(nio::cin, line))
        ++lines;
    nio::cout << "end of input after " << lines << " lines\n" << std::flush;
    return argc > 1 ? std::atoi(argv[1]) : 0;
}
