// The driver library, loaded with dlopen as a supervisory host loads it, and its nine exports.
#pragma once

#include <string>

#include "prandle_api.h"

namespace host {

class DriverLibrary {
  public:
    // $PRANDLE_DRIVER when set, else the installed driver of this program's prefix, else
    // ../lib/libprandle.so beside this program's own file (the build tree).
    static std::string DefaultPath();

    // Throws HostError naming the path and the loader's reason. The library is never unloaded:
    // its driver definition lives as long as the process.
    explicit DriverLibrary(const std::string& path = DefaultPath());

    const std::string& path() const { return m_path; }
    // A symbol of the driver or of the libraries it needs (the kit runtime), or null.
    void* Symbol(const char* name) const;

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
    template <typename F> void Resolve(F& function, const char* name);
    std::string m_path;
    void* m_handle = nullptr;
};

} // namespace host
