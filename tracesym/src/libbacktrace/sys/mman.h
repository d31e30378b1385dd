/* The part of mmap that libbacktrace's allocator uses: anonymous, private,
 * read-write pages, which mman.c takes from VirtualAlloc. The heap allocator
 * that libbacktrace would use otherwise makes reading a large program's
 * debug information many times slower. */
#ifndef QUARN_TRACESYM_SYS_MMAN_H
#define QUARN_TRACESYM_SYS_MMAN_H

#include <stddef.h>
#include <sys/types.h>

#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_PRIVATE 2
#define MAP_ANONYMOUS 0x20
#define MAP_FAILED ((void*)-1)

void* mmap(void* address, size_t length, int protection, int flags, int descriptor, off_t offset);
int munmap(void* address, size_t length);
int getpagesize(void);

#endif
