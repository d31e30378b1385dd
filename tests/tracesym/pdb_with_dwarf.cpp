// An MSVC-ABI DLL with a PDB that calls printf from MinGW's libucrtbase.a,
// whose object brings one unit of DWARF into the module.
extern "C" int __cdecl printf(const char* format, ...);

namespace app {

__declspec(noinline) int shown(int value)
{
    printf("%d\n", value);
    return value + 1;
}

} // namespace app

extern "C" __declspec(dllexport) int pdb_with_dwarf_entry(int value)
{
    return app::shown(value) * 2;
}
