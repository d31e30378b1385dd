/* Someone else's program, which knows nothing of quarn and has no manifest:
 * it loads the plugin and hands it UTF-8 names. Exits 0 when the files got
 * exactly those names, 1 when the plugin's fopen failed, 2 when its name came
 * out wrong, 3 when the plugin did not load, 10 + the step when its file
 * functions failed, 20 when their names came out wrong. The files of the
 * second part are left in the current folder for the caller to see. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

typedef int (*plugin_write_function)(const char* name, const char* text);
typedef int (*plugin_files_function)(const char* folder, const char* first, const char* second,
                                     const char* third);

int main(void)
{
    const HMODULE plugin = LoadLibraryW(L"port_plugin.dll");
    if (plugin == NULL)
        return 3;
    const plugin_write_function plugin_write =
        (plugin_write_function)(void (*)(void))GetProcAddress(plugin, "plugin_write");
    const plugin_files_function plugin_files =
        (plugin_files_function)(void (*)(void))GetProcAddress(plugin, "plugin_files");
    if (plugin_write == NULL || plugin_files == NULL)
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
    if (!found)
        return 2;

    /* "文件夹", "αρχείο.txt", "копия.txt", "移動_μετακίνηση.txt" */
    const int step =
        plugin_files("\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9",
                     "\xCE\xB1\xCF\x81\xCF\x87\xCE\xB5\xCE\xAF\xCE\xBF.txt",
                     "\xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD1\x8F.txt",
                     "\xE7\xA7\xBB\xE5\x8B\x95_"
                     "\xCE\xBC\xCE\xB5\xCF\x84\xCE\xB1\xCE\xBA\xCE\xAF\xCE\xBD\xCE\xB7\xCF"
                     "\x83\xCE\xB7.txt");
    if (step != 0)
        return 10 + step;
    const wchar_t* made[] = {
        L"\u6587\u4EF6\u5939\\\u03B1\u03C1\u03C7\u03B5\u03AF\u03BF.txt",
        L"\u6587\u4EF6\u5939\\\u79FB\u52D5_\u03BC\u03B5\u03C4\u03B1\u03BA\u03AF\u03BD\u03B7\u03C3"
        L"\u03B7.txt",
    };
    for (int i = 0; i < 2; ++i) {
        if (GetFileAttributesW(made[i]) == INVALID_FILE_ATTRIBUTES)
            return 20;
    }
    return 0;
}
