/* The check of the tests written in C: a failed check is reported and
   counted; main returns the count. Standard C alone, so that programs built
   over any run-time's headers share it. */
#ifndef QUARN_TESTS_C_CHECK_H
#define QUARN_TESTS_C_CHECK_H

#include <stdio.h>

static int failures;

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);                \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

#endif
