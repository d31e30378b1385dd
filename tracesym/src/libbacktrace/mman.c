#include <sys/mman.h>

#include <errno.h>
#include <windows.h>

void* mmap(void* address, size_t length, int protection, int flags, int descriptor, off_t offset)
{
    (void)address;
    (void)protection;
    (void)flags;
    (void)descriptor;
    (void)offset;
    void* pages = VirtualAlloc(NULL, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == NULL) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return pages;
}

/* libbacktrace gives back whole pages of a block it took, possibly its tail
 * only: decommitting serves both, and keeps the address range reserved. */
int munmap(void* address, size_t length)
{
    if (!VirtualFree(address, length, MEM_DECOMMIT)) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

int getpagesize(void)
{
    return 4096;
}
