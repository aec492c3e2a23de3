// Factories of the built-in interface types, one file each; io_create.cpp lists them in its
// table by "IO.Type" name. With a null out a factory only reads and checks the settings: S_OK
// when it would create the interface from them.
#pragma once

#include "config_data.h"
#include "iointerface.h"

HRESULT CreateSerialInterface(CConfigData& bag, IIOHost* host, IIOInterface** out);
HRESULT CreateEthernetInterface(CConfigData& bag, IIOHost* host, IIOInterface** out);
HRESULT CreateFileInterface(CConfigData& bag, IIOHost* host, IIOInterface** out);
