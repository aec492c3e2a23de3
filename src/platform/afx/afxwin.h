// The window part of the framework layer (over Qt 6 Widgets).
#pragma once

#include "afx.h"

class AFX_API CPropertyPage {
  public:
    explicit CPropertyPage(UINT nIDTemplate, UINT nIDCaption = 0)
        : m_nIDTemplate(nIDTemplate), m_nIDCaption(nIDCaption) {}
    virtual ~CPropertyPage() = default;

  protected:
    UINT m_nIDTemplate;
    UINT m_nIDCaption;
};
