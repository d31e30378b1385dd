/* The half of a DLL built with -g: the other half, built without, calls it
   from a static function that only the COFF symbol table names. */
__declspec(dllexport) __attribute__((noinline)) int described_function(int value)
{
    return value * 3 + 1;
}
