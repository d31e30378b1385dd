#ifndef QUARN_NARROWIO_DIRENT_H
#define QUARN_NARROWIO_DIRENT_H

/* A folder listing in UTF-8, shared by the C and the C++ interface: the
   shape of MinGW's <dirent.h>, but with room in d_name for any name a folder
   entry can hold. Windows gives an entry at most 259 UTF-16 units, and one
   unit becomes at most 3 bytes of UTF-8 (a surrogate pair, 2 units, becomes
   4), so 777 bytes and the terminator always fit. */

#define QUARN_DIRENT_NAME_SIZE 778

struct quarn_dirent {
    long d_ino;              /* always 0, as in MinGW's */
    unsigned short d_reclen; /* always 0, as in MinGW's */
    unsigned short d_namlen; /* bytes in d_name before its terminator */
    char d_name[QUARN_DIRENT_NAME_SIZE];
};

/* An open listing; only pointers to it are handed out. */
typedef struct quarn_DIR quarn_DIR;

#endif
