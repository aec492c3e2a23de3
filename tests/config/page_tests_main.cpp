// The pages of these tests come from this binary's own module, as the driver's pages come from
// its library: the module's state holds the driver's resources.
#include "gui_test_support.h"
#include "prandle_resources.h"

int main(int argc, char** argv) {
    AfxGetStaticModuleState()->m_pResources = PrandleResources();
    return gui_test::RunTests(argc, argv);
}
