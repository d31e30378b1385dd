/* An unchanged C program, ported by the package's port header alone: its
   run-time calls take UTF-8 names. The argument, ASCII, keeps the folders
   of concurrent runs apart. */
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    char folder[64];
    snprintf(folder, sizeof folder, u8"πακέτο_包_%s", argc > 1 ? argv[1] : "");
    if (mkdir(folder) != 0 || chdir(folder) != 0)
        return 1;
    FILE* file = fopen(u8"αρχείο.txt", "wb");
    if (file == NULL)
        return 2;
    fclose(file);
    int found = 0;
    DIR* listing = opendir(".");
    struct dirent* entry;
    while (listing != NULL && (entry = readdir(listing)) != NULL)
        found += strcmp(entry->d_name, u8"αρχείο.txt") == 0;
    if (listing != NULL)
        closedir(listing);
    if (remove(u8"αρχείο.txt") != 0 || chdir("..") != 0 || rmdir(folder) != 0 || found != 1)
        return 3;
    printf("port ok\n");
    return 0;
}
