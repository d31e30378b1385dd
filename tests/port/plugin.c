/* A plugin as it was written for any system: it writes a file by the UTF-8
 * name its host gives it. Built as a DLL with the port header. */
#include <stdio.h>

__declspec(dllexport) int plugin_write(const char* name, const char* text)
{
    FILE* f = fopen(name, "wb");
    if (f == NULL)
        return -1;
    fputs(text, f);
    return fclose(f);
}
