// CIODriverInfo: the one driver definition of a driver library. Its constructor registers the
// object as the process-wide definition (g_pDriverInfo); a library holds exactly one static
// instance of a class derived from it.
#pragma once

#include <cstdint>

#include "config_data.h"
#include "ostrel.h"

class CIODriver;
class CPropertyPage;

class CIODriverInfo {
  public:
    CIODriverInfo();

    // A constant text owned by the library.
    virtual const char* GetDriverName() = 0;
    // The driver's own capability bits; drvGetCaps ORs them with the standard bits.
    virtual uint32_t GetCaps() = 0;
    // A new driver object with one reference for the caller, or null.
    virtual CIODriver* CreateDriver(HVALUE settings, uint16_t w, uint16_t x, uint16_t y,
                                    uint16_t z) = 0;
    // Caption of the settings dialog; the driver name unless a driver says otherwise.
    virtual const char* GetSettingsTitle() { return GetDriverName(); }
    // Writes the driver's defaults into a bag that holds the kit's standard settings.
    virtual void LoadDefaultSettings(CConfigData& /*bag*/) {}
    // Page index of the settings dialog; the caller deletes the page. Null ends the list.
    virtual CPropertyPage* CreatePropertyPage(CConfigData& /*bag*/, int32_t /*index*/) {
        return nullptr;
    }

  protected:
    // Never deleted through this type: the one instance lives as long as the library.
    ~CIODriverInfo() = default;
};

// The process-wide definition; set by the CIODriverInfo constructor while the library loads.
extern CIODriverInfo* g_pDriverInfo;
