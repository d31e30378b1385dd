#ifndef QUARN_DEMO_HPP
#define QUARN_DEMO_HPP

// Each part of the demo shows one thing the libraries do and prints it.
void demo_files();
void demo_environment();
void demo_console();
void demo_trace();
void demo_edges();

// The pipeline whose failure demo_trace shows; it throws from 3 bar up.
int start_pump(int bar);

#endif
