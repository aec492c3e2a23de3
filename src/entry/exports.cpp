// The nine exported functions: thin checks and mappings around the definition, the one active
// driver object and the kit runtime. No C++ exception leaves them.
#include "prandle_api.h"

#include "afxwin.h"
#include "driver_settings.h"
#include "iodriver.h"
#include "iodriverinfo.h"
#include "request_block.h"
#include "tessel.h"

namespace {

constexpr uint32_t kStandardCaps = 0x27;

// The host's settings record (owned by the host) and the one active driver object.
HVALUE g_hSettings = 0;
CIODriver* g_pDriver = nullptr;

constexpr int16_t Result(HRESULT hr) { return hr < 0 ? -1 : 1; }

uint16_t Low16(unsigned v) { return static_cast<uint16_t>(v & 0xFFFFu); }

} // namespace

extern "C" {

const char* drvGetDriverName(void) {
    return g_pDriverInfo ? g_pDriverInfo->GetDriverName() : "Unknown driver name";
}

uint32_t drvGetCaps(void) {
    uint32_t caps = kStandardCaps;
    if (g_pDriverInfo)
        caps |= g_pDriverInfo->GetCaps();
    return caps;
}

void drvSetSettingsHandle(HVALUE settings) {
    g_hSettings = settings;
    try {
        HandOverSettings(settings, g_pDriverInfo);
    } catch (...) {
        // Nothing is reported from here: the record stays as the kit left it.
    }
}

int16_t drvDriverDialog(void* parent) {
    try {
        // Qt comes with the dialog's module: without it no page is made.
        if (!IOLoadConfigDialog())
            return -1;
        CConfigData bag(g_hSettings);
        CPtrList pages(10);
        // The pages go however the call ends: a page constructor or the list may throw
        // after other pages were made.
        struct PageOwner {
            CPtrList& list;
            void DeleteAll() {
                while (!list.IsEmpty())
                    delete static_cast<CPropertyPage*>(list.RemoveHead());
            }
            ~PageOwner() { DeleteAll(); }
        } owner{pages};
        const char* title = g_pDriverInfo ? g_pDriverInfo->GetSettingsTitle() : "Driver Properties";
        if (g_pDriverInfo) {
            for (int32_t index = 0;; ++index) {
                CPropertyPage* page = g_pDriverInfo->CreatePropertyPage(bag, index);
                if (!page)
                    break;
                try {
                    pages.AddTail(page);
                } catch (...) {
                    delete page;
                    throw;
                }
            }
        }
        int32_t result = IOConfigDialog(bag, parent, title, &pages);
        owner.DeleteAll();
        if (result < 0)
            return -1;
        if (const HRESULT hr = bag.CopyToHVALUE(g_hSettings); hr < 0) {
            Log(logDriver, "drvDriverDialog: the settings could not be written back (0x%08X)",
                static_cast<unsigned>(hr));
            return -1;
        }
        return 1;
    } catch (...) {
        return -1;
    }
}

int16_t drvStopComm(unsigned w, unsigned x, unsigned y, unsigned z) {
    if (g_pDriver) {
        Log(logDriver, "drvStopComm(%u,%u,%u,%u)", unsigned{Low16(w)}, unsigned{Low16(x)},
            unsigned{Low16(y)}, unsigned{Low16(z)});
        g_pDriver->StopIO();
        g_pDriver->Release();
        g_pDriver = nullptr;
    }
    return 1;
}

int16_t drvStartComm(unsigned w, unsigned x, unsigned y, unsigned z) {
    drvStopComm(w, x, y, z);
    if (!g_pDriverInfo)
        return -1;
    try {
        g_pDriver = g_pDriverInfo->CreateDriver(g_hSettings, Low16(w), Low16(x), Low16(y), Low16(z));
    } catch (...) {
        g_pDriver = nullptr;
    }
    if (!g_pDriver)
        return -1;
    Log(logDriver, "drvStartComm(%u,%u,%u,%u)", unsigned{Low16(w)}, unsigned{Low16(x)},
        unsigned{Low16(y)}, unsigned{Low16(z)});
    Log(logDriver, "Driver name:  %s", drvGetDriverName());
    Log(logDriver, "%s", IOGetKitVersionString());
    Log(logDriver, "TesselLib version 1.09 of Aug 26 2005 17:17:44 (Win32)");
    HRESULT hr;
    try {
        hr = g_pDriver->StartIO(FALSE);
    } catch (...) {
        hr = E_FAIL;
    }
    if (hr < 0) {
        drvStopComm(w, x, y, z);
        return -1;
    }
    return 1;
}

int16_t drvIO(const void* request, HVALUE value) {
    if (!g_pDriver || !request || !value)
        return -1;
    try {
        CRequestBlock block;
        if (!block.Convert(request))
            return -1;
        return Result(g_pDriver->DispatchIO(block.Get(), value));
    } catch (...) {
        return -1;
    }
}

int16_t drvGetStatus(const char* name, HVALUE value) {
    if (!name || !value || !g_pDriver)
        return -1;
    try {
        return Result(g_pDriver->GetStatus(name, value));
    } catch (...) {
        return -1;
    }
}

int16_t drvSetStatus(const char* name, HVALUE value) {
    if (!name || !value || !g_pDriver)
        return -1;
    try {
        return Result(g_pDriver->SetStatus(name, value));
    } catch (...) {
        return -1;
    }
}

} // extern "C"
