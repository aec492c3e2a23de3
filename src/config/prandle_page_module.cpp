/*
 * Exported factory for the editor page; a failed allocation gives null.
 */
#include "prandle_page_module.h"

#include <new>

#include "prandle_property_page.h"

CPropertyPage* PrandleCreatePropertyPage(CConfigData* bag) {
    return new (std::nothrow) CPrandlePropertyPage(bag);
}
