// Linked into each shared library as a hidden copy: every library gets a module state of its
// own. init_priority puts it ahead of the library's other static objects, so that the
// library's static definitions find it already constructed.
#include "afx.h"

namespace {
__attribute__((init_priority(101))) AFX_MODULE_STATE g_staticModuleState(AFX_MODULE_NAME);
}

AFX_MODULE_STATE* AfxGetStaticModuleState() { return &g_staticModuleState; }
