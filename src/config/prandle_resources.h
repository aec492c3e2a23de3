// The driver library's window resources: dialog template 101 with its editor control 1002.
#pragma once

#include "afx.h"

const AfxResourceTable* PrandleResources();
