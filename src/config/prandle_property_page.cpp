#include "prandle_property_page.h"

CPrandlePropertyPage::CPrandlePropertyPage(CConfigData* pConfig)
    : CPropertyPage(101), m_pConfig(pConfig) {}

CPrandlePropertyPage::~CPrandlePropertyPage() = default;
