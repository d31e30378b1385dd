// A second compilation unit of the seed DLL, so that its sections hold more
// than one unit.
extern "C" int seed_run(int start);

[[gnu::noinline]] static int offset(int value)
{
    return value * 7 + 1;
}

extern "C" __declspec(dllexport) int seed_twice(int start)
{
    return seed_run(offset(start)) + seed_run(start);
}
