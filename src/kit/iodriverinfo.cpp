#include "iodriverinfo.h"

CIODriverInfo* g_pDriverInfo = nullptr;

CIODriverInfo::CIODriverInfo() { g_pDriverInfo = this; }
