// The driver library's window resources: dialog template 101 with its editor control 1002.
#pragma once

#include "afxwin.h"

// The template editor page and its rich edit control.
constexpr UINT IDD_PRANDLE_PAGE = 101;
constexpr UINT IDC_TEMPLATE_EDITOR = 1002;

// The library's resource table; attached to its static module state when the library loads.
const AfxResourceTable* PrandleResources();
