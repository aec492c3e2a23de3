// CPrandleDriverInfo: the definition of the label printer driver.
#pragma once

#include "iodriverinfo.h"

// CreateDriver ignores the four start numbers and returns null when memory runs out;
// CreatePropertyPage offers a page at index 0 and null for any other index.
class CPrandleDriverInfo : public CIODriverInfo {
  public:
    const char* GetDriverName() override;
    uint32_t GetCaps() override;
    CIODriver* CreateDriver(HVALUE settings, uint16_t w, uint16_t x, uint16_t y,
                            uint16_t z) override;
    const char* GetSettingsTitle() override;
    void LoadDefaultSettings(CConfigData& bag) override;
    CPropertyPage* CreatePropertyPage(CConfigData& bag, int32_t index) override;
};
