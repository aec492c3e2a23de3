// Factories of the built-in interface types, one file each; io_create.cpp lists them in its
// table by "IO.Type" name.
#pragma once

#include "config_data.h"
#include "iointerface.h"

HRESULT CreateSerialInterface(CConfigData& bag, IIOHost* host, IIOInterface** out);
HRESULT CreateEthernetInterface(CConfigData& bag, IIOHost* host, IIOInterface** out);
HRESULT CreateFileInterface(CConfigData& bag, IIOHost* host, IIOInterface** out);
