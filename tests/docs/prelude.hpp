// What the documentation's code fragments call that is not quarn's: the
// standard headers they use and the program's own functions, declared only
// (the fragments are compiled, never linked). When a fragment calls a name
// of its own, declare it here, one line each.
#ifndef QUARN_DOCS_PRELUDE_HPP
#define QUARN_DOCS_PRELUDE_HPP

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// After every public header, the port header among them, as a program that
// calls Windows functions includes it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

void run();
// A libc++ program's own copy of libc++abi.
extern "C" void* __cxa_get_globals();

#endif
