// Test seams of the window part. Not for production use.
#pragma once

#include <functional>
#include <string>

#include "afxwin.h"

// One message box as it would have been shown.
struct AfxMessageBoxCall {
    std::string text;
    std::string caption;
    UINT type; // MB_ button and icon codes
    HWND owner;
};

// While a hook is set, no message box is shown: each one goes to the hook, and the hook's
// result is the box's result. An empty hook shows boxes again. Process-wide.
AFX_API void AfxTestSetMessageBoxHook(std::function<int(const AfxMessageBoxCall&)> hook);
