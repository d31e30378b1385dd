// Started by the demo: prints the demo's variables as this process received
// them from its parent.
#include <quarn/narrowio.hpp>

#include <cstdio>
#include <string>

namespace nio = quarn::narrowio;

int main()
{
    const std::string prefix = "QUARN_DEMO_";
    for (const auto& [name, value] : nio::environment_variables()) {
        if (name.compare(0, prefix.size(), prefix) == 0)
            nio::printf("child sees %s=%s\n", name.c_str(), value.c_str());
    }
    nio::fflush(stdout);
}
