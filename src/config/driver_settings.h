// The driver's default settings and the hand-over of the host's settings record.
#pragma once

#include "config_data.h"
#include "ostrel.h"

class CIODriverInfo;

// Writes the label driver's eight defaults into the bag, over standard values of the same names.
void LoadPrandleDefaultSettings(CConfigData& bag);

// An empty record gets the kit's standard settings and the definition's defaults; a record
// written under the legacy names (it holds "IO.msTimeout") gets the current names. Either is
// written back into the record; any other record is left untouched. info may be null.
void HandOverSettings(HVALUE record, CIODriverInfo* info);
