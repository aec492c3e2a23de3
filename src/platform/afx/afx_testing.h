// Test seam of the framework layer's collections. Not for production use.
#pragma once

#include "afx.h"

// The n-th allocation of a CPtrList node block from now (n = 1: the next one) throws
// std::bad_alloc, as an exhausted heap would; only that one fails. n = 0 disarms the seam.
// Process-wide.
AFX_API void AfxTestFailListBlock(unsigned n);
