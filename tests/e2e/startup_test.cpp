// What loading the driver brings into a host's process: a host that only prints must map no
// Qt library (the settings dialog and its window layer are modules loaded on first use). This
// binary links nothing of the project but the value library, so whatever else its maps show
// came with the driver.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ostrel.h"

namespace {

// The mapped files of this process whose names contain part.
std::vector<std::string> MappedFiles(const std::string& part) {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string file = line.substr(slash);
        if (file.find(part) != std::string::npos &&
            (found.empty() || found.back() != file))
            found.push_back(file);
    }
    return found;
}

using GetNameFn = const char* (*)();
using SetSettingsFn = void (*)(HVALUE);
using CommFn = int16_t (*)(unsigned, unsigned, unsigned, unsigned);

void SetSetting(HVALUE record, unsigned index, const char* name, const char* text) {
    const HVALUE pair = hvCreate();
    hvDim(pair, 12, 2);
    hvSetElementString(pair, 0, name);
    hvSetElementString(pair, 1, text);
    hvSetElement(record, index, pair);
    hvRelease(pair);
}

TEST(Startup, LoadingTheDriverMapsNoQtLibrary) {
    ASSERT_TRUE(MappedFiles("libprandle").empty()) << "the driver must not be linked in";
    void* driver = dlopen(PRANDLE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(driver, nullptr) << dlerror();
    // The maps do show what dlopen brought: the driver and the kit runtime.
    EXPECT_FALSE(MappedFiles("/libprandle.so").empty());
    EXPECT_FALSE(MappedFiles("/libtessel.so").empty());

    // A start on a File interface and its stop: what a host that prints does first.
    auto name = reinterpret_cast<GetNameFn>(dlsym(driver, "drvGetDriverName"));
    auto setSettings = reinterpret_cast<SetSettingsFn>(dlsym(driver, "drvSetSettingsHandle"));
    auto start = reinterpret_cast<CommFn>(dlsym(driver, "drvStartComm"));
    auto stop = reinterpret_cast<CommFn>(dlsym(driver, "drvStopComm"));
    ASSERT_TRUE(name && setSettings && start && stop);
    EXPECT_STRNE(name(), "");
    char path[] = "/tmp/prandle-startup-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const HVALUE record = hvCreate();
    hvDim(record, 12, 2);
    SetSetting(record, 0, "IO.Type", "File");
    SetSetting(record, 1, "IO.File.Path", path);
    setSettings(record);
    EXPECT_EQ(start(0, 0, 0, 0), 1);
    EXPECT_EQ(stop(0, 0, 0, 0), 1);
    setSettings(0);
    hvRelease(record);
    std::remove(path);

    for (const char* part : {"libQt", "libafxwin", "libtessel_dialog", "libprandle_page"})
        EXPECT_EQ(MappedFiles(part), std::vector<std::string>{}) << part;
}

} // namespace
