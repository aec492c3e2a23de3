// The kit's modules: parts that need Qt (the settings dialog and the pages it shows) are shared
// libraries of their own, loaded from the kit runtime's folder when a dialog is first asked for,
// so that a host that only prints maps no Qt library and a machine without Qt can print.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "config_dialog_module.h"
#include "tessel.h"

namespace {

// The folder of this library, with its trailing '/', or empty when the loader cannot tell.
std::string KitFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&IOLoadModule), &info) == 0 || !info.dli_fname)
        return {};
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The module, or null with the cause.
void* Load(const char* fileName, std::string& cause) {
    const std::string path = KitFolder() + fileName;
    // Never closed: Qt cannot be unloaded from a running process. dlopen counts the loads and
    // answers the same handle each time.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* error = dlerror();
        cause = "the module " + path + " cannot be loaded (" +
                (error ? error : "no cause given") + ")";
    }
    return module;
}

// The settings dialog's entry, or null with the cause.
IOShowConfigDialogFn DialogEntry(std::string& cause) {
    void* module = Load(kConfigDialogModule, cause);
    if (!module)
        return nullptr;
    void* entry = dlsym(module, kConfigDialogEntry);
    if (!entry)
        cause = std::string("the module ") + kConfigDialogModule + " has no entry " +
                kConfigDialogEntry;
    return reinterpret_cast<IOShowConfigDialogFn>(entry);
}

void ReportNoDialog(const std::string& cause) {
    Log(logDriver, "IOConfigDialog: %s; the settings dialog cannot be shown", cause.c_str());
    // As the dialog says it of a display it cannot open: a person who asked for the dialog
    // from a terminal sees why nothing opened, with the log off as well.
    std::fprintf(stderr, "IOConfigDialog: %s; the settings dialog cannot be shown\n",
                 cause.c_str());
}

} // namespace

void* IOLoadModule(const char* fileName) {
    if (!fileName || !*fileName)
        return nullptr;
    std::string cause;
    void* module = Load(fileName, cause);
    if (!module)
        Log(logDriver, "%s", cause.c_str());
    return module;
}

void* IOGetModuleEntry(void* module, const char* name) {
    if (!module || !name)
        return nullptr;
    void* entry = dlsym(module, name);
    if (!entry)
        Log(logDriver, "A module has no entry %s", name);
    return entry;
}

BOOL IOLoadConfigDialog() {
    std::string cause;
    if (DialogEntry(cause))
        return TRUE;
    ReportNoDialog(cause);
    return FALSE;
}

int32_t IOConfigDialog(CConfigData& bag, HWND parent, const char* title, CPtrList* pages) {
    std::string cause;
    IOShowConfigDialogFn show = DialogEntry(cause);
    if (!show) {
        ReportNoDialog(cause);
        return -1;
    }
    return show(bag, parent, title, pages);
}
