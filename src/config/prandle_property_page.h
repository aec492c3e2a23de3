// The template editor page of the settings dialog: edits the template text kept in
// "Zebra.ConfigFile" and stores it only when its "[BEGIN]"/"[END]" markers pair up.
#pragma once

#include "afxwin.h"
#include "config_data.h"

class CPrandlePropertyPage : public CPropertyPage {
    DECLARE_DYNAMIC(CPrandlePropertyPage)
  public:
    // pConfig: the running dialog's bag, not owned. Construct with the driver library's module
    // state current: the page takes its dialog template from the current module.
    explicit CPrandlePropertyPage(CConfigData* pConfig);
    // Leaves the bag as it is.
    ~CPrandlePropertyPage() override;

    DECLARE_MESSAGE_MAP()

  protected:
    // Load: the bag's text into the editor. Save: the editor's text, checked, into the bag.
    void DoDataExchange(CDataExchange* pDX) override;

  public:
    // The framework's initialisation (the first load); TRUE.
    BOOL OnInitDialog() override;
    // The framework's activation (a load after the first); its result.
    BOOL OnSetActive() override;

  private:
    void LoadText();
    // Stores the text when its markers pair up; otherwise reports the first fault, selects
    // the offending "[" and focuses the editor.
    void ValidateAndStore();

    CConfigData* m_pConfig;
    CRichEditCtrl m_ctlEditor;
    CString m_strText;
};
