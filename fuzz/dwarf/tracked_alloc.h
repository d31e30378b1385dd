/* Forced into libbacktrace's malloc-based allocator, so that the fuzzer can
   release everything a run allocated: libbacktrace never frees a state. */
#ifndef QUARN_FUZZ_TRACKED_ALLOC_H
#define QUARN_FUZZ_TRACKED_ALLOC_H

#include <stdlib.h>

void* quarn_fuzz_malloc(size_t size);
void* quarn_fuzz_realloc(void* block, size_t size);
void quarn_fuzz_free(void* block);

#define malloc quarn_fuzz_malloc
#define realloc quarn_fuzz_realloc
#define free quarn_fuzz_free

#endif
