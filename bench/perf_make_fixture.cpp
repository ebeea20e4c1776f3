// perf-make-fixture DIR: the benchmarks' map files and graphics libraries, for the scripts that run the programs.
#include <cstdio>

#include "bench/perf_fixture.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: perf-make-fixture DIR\n");
        return 2;
    }
    make_perf_fixture(argv[1]);
    return 0;
}
