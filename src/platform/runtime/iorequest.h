// The request block that the host hands to drvIO: layout version 3, 40 bytes, little-endian,
// each field at its natural alignment. Shared by the host, the driver and the kit's interfaces;
// a C (C99) host includes it as well as a C++ one.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ostrel.h"

typedef struct IORequest {
    uint16_t version;   // 3 for this layout; any other value marks an older layout
    uint16_t operation; // operation code (5 read, 6 write, 9 block read, 10 block write, ...)
    uint16_t count;     // elements transferred
    uint16_t offset;    // first element transferred, within the block
    uint16_t size;      // elements of the addressed block; 1 for a single value
    uint16_t N1;        // 65535 selects the special requests
    uint16_t N2;
    int16_t N3; // compared as a signed number by the special-request dispatch
    uint16_t N4;
    uint16_t gap1; // alignment gap; zero in a converted block
    uint32_t extra1;
    uint32_t extra2;
    uint8_t extra3;
    uint8_t extra4;
    uint16_t gap2;   // alignment gap; zero in a converted block
    HVALUE hValue;   // the request's own value
    HVALUE hMessage; // receives a text about the outcome; may be null
} IORequest;

// The layout is the contract with hosts built by other compilers: any padding or reordering
// fails the build, in C as in C++.
#if defined(__cplusplus)
#define IOREQUEST_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define IOREQUEST_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#define IOREQUEST_ASSERT(cond, name) typedef char iorequest_assert_##name[(cond) ? 1 : -1]
#endif
IOREQUEST_ASSERT(sizeof(IORequest) == 40, size);
IOREQUEST_ASSERT(offsetof(IORequest, N4) == 16, N4);
IOREQUEST_ASSERT(offsetof(IORequest, extra1) == 20, extra1);
IOREQUEST_ASSERT(offsetof(IORequest, extra3) == 28, extra3);
IOREQUEST_ASSERT(offsetof(IORequest, hValue) == 32, hValue);
IOREQUEST_ASSERT(offsetof(IORequest, hMessage) == 36, hMessage);
#undef IOREQUEST_ASSERT

// Operation codes of the request block.
enum {
    IO_OP_READ = 5,
    IO_OP_WRITE = 6,
    IO_OP_READ_BLOCK = 9,
    IO_OP_WRITE_BLOCK = 10,
    IO_OP_READ25 = 25,
    IO_OP_WRITE26 = 26,
    IO_OP_WRITE38 = 38,
    IO_OP_WRITE58 = 58
};

// N1 of a special request.
enum { IO_N1_SPECIAL = 65535 };
