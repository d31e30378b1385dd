/*
 * Runs five demos one after another.
 */
#include "demo.hpp"

int main()
{
    demo_files();
    demo_environment();
    demo_console();
    // Catches the exception it provokes, so demo_edges still runs.
    demo_trace();
    demo_edges();
}
