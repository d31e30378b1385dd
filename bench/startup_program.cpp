// A C++ program that starts and exits, printing one line with
// QUARN_BENCH_LINE: through std::cout as the toolchain makes it, through
// nio::cout when ported (the port header and quarn::narrowio_main).
#ifdef QUARN_BENCH_LINE
#ifdef QUARN_BENCH_PORTED
#include <quarn/narrowio/streams.hpp>
#else
#include <iostream>
#endif
#endif

int main()
{
#ifdef QUARN_BENCH_LINE
#ifdef QUARN_BENCH_PORTED
    quarn::narrowio::cout << "a line of text\n";
#else
    std::cout << "a line of text\n";
#endif
#endif
    return 0;
}
