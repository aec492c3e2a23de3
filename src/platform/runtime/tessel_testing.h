// Test seams of the kit runtime. Not for production use.
#pragma once

#include "config_data.h"
#include "iointerface.h"

using IOInterfaceFactory = HRESULT (*)(CConfigData& bag, IIOHost* host, IIOInterface** out);

// Registers (or, with a null factory, removes) an interface type under a name, ahead of the
// built-in table: IOCreateIOInterface2 then uses it when "IO.Type" names it.
TESSEL_API void IOTestRegisterInterfaceType(const char* name, IOInterfaceFactory factory);
