// The template editor page of the settings dialog: edits the template text kept in
// "Zebra.ConfigFile" and stores it only when its "[BEGIN]"/"[END]" markers pair up.
#pragma once

#include "afxwin.h"
#include "config_data.h"

class TemplatePreview;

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
    // The framework's initialisation (the first load), then a fixed pitch face for the
    // editor and the preview pane beside it; TRUE.
    BOOL OnInitDialog() override;
    // The framework's activation (a load after the first); its result.
    BOOL OnSetActive() override;

  protected:
    // The editor follows the page's size, keeping its template margins; the preview pane takes
    // the right part of its width.
    void OnSize(UINT nType, int cx, int cy) override;

  private:
    void LoadText();
    // Stores the text when the text's code page holds every character and its markers pair
    // up; otherwise reports the first fault, selects the offending character (the "[" of the
    // offending marker) and focuses the editor.
    void ValidateAndStore();

    CConfigData* m_pConfig;
    CRichEditCtrl m_ctlEditor;
    CString m_strText;
    TemplatePreview* m_pPreview = nullptr; // a child of the page's window, which owns it
};
