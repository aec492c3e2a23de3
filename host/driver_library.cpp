/*
 * Finds the driver library, loads it and binds its exports to typed function pointers. The path
 * comes from the environment, then from places relative to the running program's own file. The
 * constructor either resolves each of the nine functions or throws, so callers of a built object
 * need no null checks on them.
 */
#include "driver_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "host_error.h"

namespace host {

std::string DriverLibrary::DefaultPath() {
    if (const char* env = std::getenv("PRANDLE_DRIVER"); env != nullptr && *env != '\0')
        return env;
    // readlink adds no terminating NUL, so the string is built from the returned length n.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "libprandle.so.2"; // the loader's search path is all that is left
    const std::filesystem::path bin =
        std::filesystem::path(std::string(self, static_cast<size_t>(n))).parent_path();
    // Installed, the driver sits in the library folder of the same prefix; in the build tree it
    // is build/lib/libprandle.so beside build/bin.
    const std::filesystem::path installed = bin / PRANDLE_DRIVER_FROM_BINDIR;
    std::error_code error;
    // With the error_code overload, a path that cannot be examined counts as absent and does not
    // throw.
    if (std::filesystem::exists(installed, error))
        return installed.lexically_normal().string();
    return (bin.parent_path() / "lib" / "libprandle.so").string();
}

DriverLibrary::DriverLibrary(const std::string& path) : m_path(path) {
    // RTLD_NOW makes unresolved functions fail here, with a message, and not at a later call.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* why = dlerror();
        throw HostError("cannot load the driver " + path + ": " +
                        (why != nullptr ? why : "unknown reason") +
                        " (set PRANDLE_DRIVER to the driver library's path)");
    }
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

void* DriverLibrary::Symbol(const char* name) const { return dlsym(m_handle, name); }

// F comes from the member's declared type, so nothing checks that the export really has that
// signature.
template <typename F> void DriverLibrary::Resolve(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(m_handle, name));
    if (function == nullptr)
        throw HostError("the driver " + m_path + " does not export " + name +
                        ": it is not a driver library");
}

} // namespace host
