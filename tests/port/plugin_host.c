/* Someone else's program, which knows nothing of quarn and has no manifest:
 * it loads the plugin and hands it a UTF-8 name. Exits 0 when the file got
 * exactly that name, 1 when the plugin failed, 2 when the name came out
 * wrong, 3 when the plugin did not load. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

typedef int (*plugin_write_function)(const char* name, const char* text);

int main(void)
{
    const HMODULE plugin = LoadLibraryW(L"port_plugin.dll");
    if (plugin == NULL)
        return 3;
    const plugin_write_function plugin_write =
        (plugin_write_function)(void (*)(void))GetProcAddress(plugin, "plugin_write");
    if (plugin_write == NULL)
        return 3;
    /* "插件_αρχείο.txt" */
    const wchar_t* wide = L"\u63D2\u4EF6_\u03B1\u03C1\u03C7\u03B5\u03AF\u03BF.txt";
    DeleteFileW(wide);
    if (plugin_write(
            "\xE6\x8F\x92\xE4\xBB\xB6_\xCE\xB1\xCF\x81\xCF\x87\xCE\xB5\xCE\xAF\xCE\xBF.txt",
            "text") != 0)
        return 1;
    const int found = GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
    DeleteFileW(wide);
    return found ? 0 : 2;
}
