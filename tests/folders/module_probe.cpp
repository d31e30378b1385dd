// A module to load by a non-ASCII name.
extern "C" __declspec(dllexport) int quarn_module_probe()
{
    return 42;
}
