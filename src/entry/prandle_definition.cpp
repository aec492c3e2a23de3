#include "prandle_definition.h"

#include <new>

#include "afxwin.h"
#include "driver_name.h"
#include "driver_settings.h"
#include "prandle_driver.h"
#include "prandle_page_module.h"
#include "prandle_resources.h"
#include "tessel.h"

const char* CPrandleDriverInfo::GetDriverName() {
    return PRANDLE_DRIVER_NAME;
}

uint32_t CPrandleDriverInfo::GetCaps() { return 3; }

CIODriver* CPrandleDriverInfo::CreateDriver(HVALUE settings, uint16_t, uint16_t, uint16_t,
                                            uint16_t) {
    return new (std::nothrow) CPrandleDriver(settings);
}

const char* CPrandleDriverInfo::GetSettingsTitle() {
    return PRANDLE_DRIVER_NAME " Settings";
}

void CPrandleDriverInfo::LoadDefaultSettings(CConfigData& bag) { LoadPrandleDefaultSettings(bag); }

CPropertyPage* CPrandleDriverInfo::CreatePropertyPage(CConfigData& bag, int32_t index) {
    // The page finds its dialog template in the current module's resources: ours.
    AFX_MAINTAIN_STATE2 state(AfxGetStaticModuleState());
    if (index != 0)
        return nullptr;
    auto* create = reinterpret_cast<PrandleCreatePropertyPageFn>(
        IOGetModuleEntry(IOLoadModule(kPrandlePageModule), kPrandlePageEntry));
    return create ? create(&bag) : nullptr;
}

namespace {

// The library's one definition, never destroyed: it stays registered as long as the library
// is loaded. The module state it relies on is constructed before it (init_priority in the
// framework's static part).
alignas(CPrandleDriverInfo) unsigned char theDriverInfoStorage[sizeof(CPrandleDriverInfo)];
CPrandleDriverInfo* const theDriverInfo = new (theDriverInfoStorage) CPrandleDriverInfo;

// After the definition: attach the library's resources to its module state and join the
// resource chain; undone in reverse order when the library unloads.
struct LibraryResources {
    LibraryResources() {
        AfxGetStaticModuleState()->m_pResources = PrandleResources();
        AfxJoinResourceChain(AfxGetStaticModuleState());
    }
    ~LibraryResources() {
        AfxLeaveResourceChain(AfxGetStaticModuleState());
        AfxGetStaticModuleState()->m_pResources = nullptr;
    }
} theLibraryResources;

} // namespace
