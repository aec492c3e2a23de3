// Test seam of the value library: makes a later hvCreate or hvDim fail, so that the
// out-of-memory paths of its callers can be reached. Not for production use.
#pragma once

#include "ostrel.h"

#ifdef __cplusplus
extern "C" {
#endif

// The n-th hvCreate from now fails (n = 1: the next one) and returns 0; only that one call
// fails, later calls succeed again. n = 0 disarms the seam.
OSTREL_API void hvTestFailCreate(unsigned n);
// The same for hvDim: the n-th call from now returns 0 and leaves the value unchanged.
OSTREL_API void hvTestFailDim(unsigned n);
// hvRelease calls refused since the process started: releases of a value that has no
// references left beyond those its arrays hold.
OSTREL_API unsigned hvTestRefusedReleases(void);

#ifdef __cplusplus
}
#endif
