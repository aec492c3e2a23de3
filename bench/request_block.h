// The request block the benchmarks send: declarations only, so that a probe that links nothing
// of the project can use it too.
#pragma once

#include <cstdint>

#include "iorequest.h"

namespace bench {

// A request block of the current layout for a single value.
inline IORequest Request(uint16_t operation, uint16_t n1, uint16_t n2, int16_t n3 = 0) {
    IORequest r{};
    r.version = 3;
    r.operation = operation;
    r.count = 1;
    r.size = 1;
    r.N1 = n1;
    r.N2 = n2;
    r.N3 = n3;
    return r;
}

} // namespace bench
