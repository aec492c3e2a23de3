// CPrandleDriver: the label printer's driver object. It keeps 51 variables that the host writes
// and reads, holds the comment-free template text, and turns a print request into a rendered
// label sent through the physical-layer interface.
//
// Addressing (N1, N2, N3): (0, variable 0..50) read or write a variable, a number or a text;
// (1, template number, decimals) write = print that template with numbers at N3 decimals.
#pragma once

#include <string>

#include "iodriver.h"
#include "label_rules.h"
#include "subst.h"
#include "template_text.h"

// Owns one reference of a value handle.
class CValueHolder {
  public:
    CValueHolder() = default;
    ~CValueHolder() {
        if (m_h)
            hvRelease(m_h);
    }
    CValueHolder(const CValueHolder&) = delete;
    CValueHolder& operator=(const CValueHolder&) = delete;

    void Attach(HVALUE h) { m_h = h; }
    HVALUE Handle() const { return m_h; }
    operator HVALUE() const { return m_h; }
    // Element index with one reference for the caller, who releases it once.
    BOOL Get(uint16_t index, HVALUE* out) const { return hvGetElement(m_h, index, out); }

  private:
    HVALUE m_h = 0;
};

class CPrandleDriver : public CIODriver {
  public:
    static constexpr unsigned kVariables = kVariableCount;

    explicit CPrandleDriver(HVALUE settings);

    HRESULT HostCallbackG(int32_t, int32_t) override { return S_OK; }
    ~CPrandleDriver() override;
    HRESULT IOReadValue(const IORequest* request, HVALUE value) override;
    HRESULT IOWriteValue(const IORequest* request, HVALUE value) override;

    const std::string& GetTemplateText() const { return m_strConfig; }
    BOOL IsConstructed() const { return m_bConstructed; }

  private:
    HRESULT CheckEntry(const char* operation, const IORequest* request);
    HRESULT PrintLabel(const IORequest* request);
    // Copies variable index out of m_hVars into m_variables, after a write; writtenText: a text
    // was written, so it is asked for as one first.
    void CopyVariable(unsigned index, bool writtenText = false);

    CValueHolder m_hVars;
    // What each element of m_hVars holds, read back from it after every text write (so that a
    // write the value library could not carry out, out of memory, shows here as it does there)
    // and copied from the number written (a number is set in place, which cannot fail): a print
    // reads its variables from here without a single value call. Only this class writes m_hVars
    // and it never lends out the array or its elements beyond one request, so nothing else can
    // change them.
    LabelVariable m_variables[kVariables];
    std::string m_strConfig;
    // Where each template of m_strConfig is, found once when the text is read.
    CTemplateIndex m_templates;
    // Scratch of the print: the rendered label and the bytes handed to the interface. They
    // keep their capacity from print to print unless a label was unusually large.
    CLabelText m_label;
    CBuffer m_sendBuffer{kSendBufferBytes};
    int32_t m_bConstructed = 0;
};
