// The nine exported functions: thin checks and mappings around the definition, the one active
// driver object and the kit runtime. No C++ exception leaves them.
#include "prandle_api.h"

#include "afxwin.h"
#include "driver_settings.h"
#include "iodriver.h"
#include "iodriverinfo.h"
#include "request_block.h"
#include "tessel.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace {

constexpr uint32_t kStandardCaps = 0x27;

// A host may call the exports from several threads. g_lock serialises everything that uses
// the active driver object or writes the host's settings record: each request (drvIO,
// drvGetStatus, drvSetStatus) runs whole under it, and so do start, stop and the write-back
// of the settings. It is never held while the host's dialog is open. Every wait inside a
// request is bounded by the interface's timeout, so a start or stop waits at most for the one
// request that is running; requests that arrive while a start or stop waits give way to it
// (they fail with -1 without touching the object), and so do those that were waiting for the
// lock when a start or stop took place: a request never runs on an object made after it was
// asked for.
std::mutex g_lock;
std::atomic<unsigned> g_waitingStops{0};
// Starts and stops done so far, counted under g_lock as each ends.
std::atomic<uint64_t> g_generation{0};

// The host's settings record (owned by the host) and the one active driver object (g_lock).
std::atomic<HVALUE> g_hSettings{0};
CIODriver* g_pDriver = nullptr;

constexpr int16_t Result(HRESULT hr) { return hr < 0 ? -1 : 1; }

// Through CObject, whose run-time type information is in the framework's core library: the
// window part, where CPropertyPage lives, is a module this library does not link, and a
// sanitizer's check of the dynamic type at a delete would need its type information.
void DeletePage(CPropertyPage* page) {
    delete static_cast<CObject*>(page);
}

uint16_t Low16(unsigned v) { return static_cast<uint16_t>(v & 0xFFFFu); }

// g_lock for a start or a stop: counted as waiting until it is held, so that requests queued
// behind the running one give way.
class StopLock {
  public:
    StopLock() {
        ++g_waitingStops;
        try {
            m_lock.lock();
        } catch (...) {
            --g_waitingStops;
            throw;
        }
        --g_waitingStops;
    }
    // Still under the lock: a request that read the count before sees it changed.
    ~StopLock() { ++g_generation; }
    StopLock(const StopLock&) = delete;
    StopLock& operator=(const StopLock&) = delete;

  private:
    std::unique_lock<std::mutex> m_lock{g_lock, std::defer_lock};
};

// One request on the active object. The object needs no reference of the request's own: the
// one g_pDriver holds is given back only under g_lock (StopLocked), which the request holds
// from before it reads g_pDriver until it returns, so the object, whose destructor closes the
// kit log, is never destroyed during a request nor beside a start that opens the log for the
// next one.
template <class F> int16_t Request(F&& call) noexcept {
    try {
        const uint64_t asked = g_generation.load();
        std::lock_guard lock(g_lock);
        CIODriver* driver = g_pDriver;
        if (!driver || g_waitingStops.load() != 0 || g_generation.load() != asked)
            return -1;
        try {
            return call(*driver);
        } catch (...) {
            return -1;
        }
    } catch (...) {
        return -1;
    }
}

// Stops and releases the active object, if any. Caller holds g_lock.
void StopLocked(unsigned w, unsigned x, unsigned y, unsigned z) {
    CIODriver* driver = std::exchange(g_pDriver, nullptr);
    if (!driver)
        return;
    Log(logDriver, "drvStopComm(%u,%u,%u,%u)", unsigned{Low16(w)}, unsigned{Low16(x)},
        unsigned{Low16(y)}, unsigned{Low16(z)});
    try {
        driver->StopIO();
    } catch (...) {
        // The reference is given back all the same: nothing else will.
    }
    driver->Release();
}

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
    try {
        // The handle and the record's rewrite together: a dialog reading them sees either the
        // record before or the record as handed over.
        std::lock_guard lock(g_lock);
        g_hSettings = settings;
        // Filling defaults into an integer or a text would destroy the host's value.
        const int type = hvGetType(settings);
        if (settings != 0 && type != HV_TYPE_ARRAY && type != HV_TYPE_EMPTY) {
            Log(logDriver,
                "drvSetSettingsHandle: the settings value is not a record (type %d); left as it is",
                type);
            return;
        }
        HandOverSettings(settings, g_pDriverInfo);
    } catch (...) {
        // Nothing is reported from here: the record stays as the kit left it.
        g_hSettings = settings;
    }
}

int16_t drvDriverDialog(void* parent) {
    try {
        // Qt comes with the dialog's module: without it no page is made.
        if (!IOLoadConfigDialog())
            return -1;
        // Read under the lock that drvSetSettingsHandle rewrites the record under, so that the
        // dialog never shows a record half rewritten.
        std::unique_lock reading(g_lock);
        const HVALUE settings = g_hSettings;
        CConfigData bag(settings);
        reading.unlock();
        CPtrList pages(10);
        // The pages go however the call ends: a page constructor or the list may throw
        // after other pages were made.
        struct PageOwner {
            CPtrList& list;
            void DeleteAll() {
                while (!list.IsEmpty())
                    DeletePage(static_cast<CPropertyPage*>(list.RemoveHead()));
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
                    DeletePage(page);
                    throw;
                }
            }
        }
        int32_t result = IOConfigDialog(bag, parent, title, &pages);
        owner.DeleteAll();
        if (result < 0)
            return -1;
        std::lock_guard lock(g_lock);
        if (const HRESULT hr = bag.CopyToHVALUE(settings); hr < 0) {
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
    try {
        StopLock lock;
        StopLocked(w, x, y, z);
    } catch (...) {
        // A stop always answers 1; whatever failed, the object is no longer active.
    }
    return 1;
}

int16_t drvStartComm(unsigned w, unsigned x, unsigned y, unsigned z) {
    try {
        StopLock lock;
        StopLocked(w, x, y, z);
        if (!g_pDriverInfo)
            return -1;
        try {
            g_pDriver =
                g_pDriverInfo->CreateDriver(g_hSettings, Low16(w), Low16(x), Low16(y), Low16(z));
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
            StopLocked(w, x, y, z);
            return -1;
        }
        return 1;
    } catch (...) {
        return -1;
    }
}

int16_t drvIO(const void* request, HVALUE value) {
    if (!request || !value)
        return -1;
    return Request([&](CIODriver& driver) -> int16_t {
        CRequestBlock block;
        if (!block.Convert(request))
            return -1;
        return Result(driver.DispatchIO(block.Get(), value));
    });
}

int16_t drvGetStatus(const char* name, HVALUE value) {
    if (!name || !value)
        return -1;
    return Request([&](CIODriver& driver) { return Result(driver.GetStatus(name, value)); });
}

int16_t drvSetStatus(const char* name, HVALUE value) {
    if (!name || !value)
        return -1;
    return Request([&](CIODriver& driver) { return Result(driver.SetStatus(name, value)); });
}

} // extern "C"
