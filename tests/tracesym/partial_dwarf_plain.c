/* The half of a DLL built without -g. Its static function lies right after
   the described half's function, whose DWARF ends before it. */
int described_function(int value);

static __attribute__((noinline)) int plain_static(int value)
{
    return described_function(value) + 2;
}

__declspec(dllexport) __attribute__((noinline)) int plain_entry(int value)
{
    return plain_static(value) * 5;
}
