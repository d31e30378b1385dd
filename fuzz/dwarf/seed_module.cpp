// The seed of dwarf_fuzzer: a small DLL whose DWARF has what the readers
// meet in real modules: members defined apart from their class
// (DW_AT_specification), inlined calls (DW_AT_abstract_origin), a
// namespace and a template. Linked without the run-time, so that it stays
// small.

namespace seed {

class counter {
public:
    explicit counter(int start);
    int step(int by);
    static const char* name();

private:
    int value_;
};

counter::counter(int start) : value_(start) {}

int counter::step(int by)
{
    value_ += by;
    if (value_ > 1000)
        value_ = 0;
    return value_;
}

const char* counter::name()
{
    return "counter";
}

template <typename T> inline T twice(T value)
{
    return value + value;
}

} // namespace seed

extern "C" __declspec(dllexport) int seed_run(int start)
{
    seed::counter c(start);
    return seed::twice(c.step(3)) + seed::counter::name()[0];
}
