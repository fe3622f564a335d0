#pragma once
// What the fuzz targets share: a property that fails ends the run as a crash, with the
// property named, so that libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>

namespace zorvek::fuzz {

inline void Require(bool Holds, const char* Property)
{
    if (Holds) return;
    std::fprintf(stderr, "property broken: %s\n", Property);
    std::abort();
}

}  // namespace zorvek::fuzz
