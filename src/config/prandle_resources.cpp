#include "prandle_resources.h"

const AfxResourceTable* PrandleResources() { return nullptr; }
