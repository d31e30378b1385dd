#include "demo.hpp"

int main()
{
    demo_files();
}
