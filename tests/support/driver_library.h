// Opens the built driver library with dlopen and resolves its nine exports, as a host does.
#pragma once

#include <dlfcn.h>
#include <stdexcept>
#include <string>

#include "prandle_api.h"

namespace test {

class DriverLibrary {
  public:
    explicit DriverLibrary(const std::string& path = PRANDLE_LIBRARY_PATH) {
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        Resolve(GetDriverName, "drvGetDriverName");
        Resolve(GetCaps, "drvGetCaps");
        Resolve(SetSettingsHandle, "drvSetSettingsHandle");
        Resolve(DriverDialog, "drvDriverDialog");
        Resolve(StartComm, "drvStartComm");
        Resolve(StopComm, "drvStopComm");
        Resolve(IO, "drvIO");
        Resolve(GetStatus, "drvGetStatus");
        Resolve(SetStatus, "drvSetStatus");
    }
    // The library stays loaded: its one definition lives as long as the process.
    ~DriverLibrary() = default;
    void* handle() const { return m_handle; }

    drvGetDriverName_t GetDriverName = nullptr;
    drvGetCaps_t GetCaps = nullptr;
    drvSetSettingsHandle_t SetSettingsHandle = nullptr;
    drvDriverDialog_t DriverDialog = nullptr;
    drvStartComm_t StartComm = nullptr;
    drvStopComm_t StopComm = nullptr;
    drvIO_t IO = nullptr;
    drvGetStatus_t GetStatus = nullptr;
    drvSetStatus_t SetStatus = nullptr;

  private:
    template <typename F> void Resolve(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(m_handle, name));
        if (!f)
            throw std::runtime_error(std::string("missing export ") + name);
    }
    void* m_handle = nullptr;
};

// The process's one loaded driver library.
inline DriverLibrary& Driver() {
    static DriverLibrary library;
    return library;
}

} // namespace test
