// An MSVC-ABI DLL with a PDB whose functions are named in each way a PDB
// names them: by a public symbol's decorated name (a function, a const
// member function, a template's instance), by the function's own record (a
// static function, one of an anonymous namespace), and inlined (a function
// of a namespace, a member function).
volatile int sink;

namespace calc {

__declspec(noinline) int opaque(int x)
{
    sink = x;
    return sink;
}

__forceinline int scaled(int x)
{
    return opaque(x * 3) + 1;
}

struct gauge {
    int raw;
    __forceinline int level(int scale) const { return opaque(raw * scale) + 1; }
    __declspec(noinline) int reading(int scale) const;
};

int gauge::reading(int scale) const
{
    return level(scale) * 2;
}

static __declspec(noinline) int hidden(int x)
{
    return opaque(x) + 3;
}

namespace {

__declspec(noinline) int unnamed(int x)
{
    return opaque(x) - 1;
}

} // namespace

template <typename T> __declspec(noinline) T twice(T value)
{
    return static_cast<T>(opaque(static_cast<int>(value)) * 2);
}

__declspec(noinline) int outer0(int x)
{
    return hidden(x) + unnamed(x) + scaled(x);
}

} // namespace calc

extern "C" __declspec(dllexport) int names_entry(int x)
{
    const calc::gauge gauge{x};
    return calc::outer0(x) + gauge.reading(2) + gauge.level(3) + calc::twice(x) +
           static_cast<int>(calc::twice(static_cast<long long>(x)));
}
