// The template editor page of the settings dialog.
#pragma once

#include "afxwin.h"
#include "config_data.h"

class CPrandlePropertyPage : public CPropertyPage {
  public:
    explicit CPrandlePropertyPage(CConfigData* pConfig);
    ~CPrandlePropertyPage() override;

  private:
    CConfigData* m_pConfig;
};
