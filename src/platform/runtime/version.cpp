/*
 * Gives the kit's version text, with the architecture chosen at compile time.
 */
#include "io_catalog.h"
#include "tessel.h"

#if defined(__x86_64__)
#define TESSEL_ARCH "x86-64"
#elif defined(__aarch64__)
#define TESSEL_ARCH "arm64"
#elif defined(__i386__)
#define TESSEL_ARCH "x86"
#else
#define TESSEL_ARCH "unknown architecture"
#endif

const char* IOGetKitVersionString() {
    // Adjacent literals join into one static string, which callers must not free.
    return "Tessel kit runtime 1.09 (Linux " TESSEL_ARCH ")";
}

const char* IOGetKitVersion() { return IOGetKitVersionString(); }
