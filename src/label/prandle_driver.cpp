#include "prandle_driver.h"

#include <new>

#include "template_text.h"
#include "tessel.h"

CPrandleDriver::CPrandleDriver(HVALUE settings) : CIODriver(settings) {
    m_hVars.Attach(hvCreate());
    m_bConstructed = 1;
    if (!m_hVars.Handle() || !hvDim(m_hVars, 138, kVariables)) {
        Log(logDriver, "Error: hvDim failed!");
        m_bConstructed = 0;
    } else {
        for (unsigned i = 0; i < kVariables; ++i) {
            hvSetElementDouble(m_hVars, i, -1.0);
            CopyVariable(i);
        }
    }
    CString text;
    m_config.GetStr("Zebra.ConfigFile", text);
    m_strConfig = text.str();
    StripComments(m_strConfig);
    try {
        m_templates.Build(m_strConfig);
    } catch (const std::bad_alloc&) {
        Log(logDriver, "Error: no memory to index the templates!");
        m_bConstructed = 0;
    }
}

CPrandleDriver::~CPrandleDriver() = default;

namespace {

// Scratch up to this size is always kept. Larger scratch is kept while labels use at least a
// quarter of it, so that a run of large labels allocates once, and given back after a label
// that needed far less.
constexpr size_t kScratchKept = 64 * 1024;

bool KeepScratch(size_t capacity, size_t used) {
    return capacity <= kScratchKept || used >= capacity / 4;
}

} // namespace

void CPrandleDriver::CopyVariable(unsigned index, bool writtenText) {
    HVALUE element = 0;
    if (!m_hVars.Get(static_cast<uint16_t>(index), &element)) {
        m_variables[index] = LabelVariable{};
        return;
    }
    // A value is a text or a number, never both, so asking for the text first changes nothing
    // but the number of questions.
    LabelVariable& variable = m_variables[index];
    if (const char* text = nullptr; writtenText && hvGetString(element, &text) && text) {
        variable.kind = LabelVariable::Kind::Text;
        variable.text.assign(text);
    } else {
        ReadLabelVariable(element, variable);
    }
    hvRelease(element);
}

HRESULT CPrandleDriver::CheckEntry(const char* operation, const IORequest* r) {
    if (!m_bConstructed) {
        Log(logDriver, "Error: driver not properly constructed.");
        return E_FAIL;
    }
    if (!IsConnected()) {
        Log(logDriver, "Failed, physical layer not connected...");
        return E_FAIL;
    }
    Log(logDriver, "%s(%u, %u, %u, %u) count = %u offset = %u.", operation, unsigned{r->N1},
        unsigned{r->N2}, unsigned{static_cast<uint16_t>(r->N3)}, unsigned{r->N4},
        unsigned{r->count}, unsigned{r->offset});
    return S_OK;
}

HRESULT CPrandleDriver::IOReadValue(const IORequest* request, HVALUE value) {
    if (HRESULT hr = CheckEntry("IOReadValue", request); hr < 0)
        return hr;
    if (request->N1 != 0) {
        Log(logDriver, "Error: invalid n1!");
        return E_FAIL;
    }
    if (request->N2 >= kVariables) {
        Log(logDriver, "Error: invalid n2 (0..50)!");
        return E_FAIL;
    }
    HVALUE variable = 0;
    if (!m_hVars.Get(request->N2, &variable)) {
        Log(logDriver, "Error: m_hVars.Get() function returned error.");
        return E_FAIL;
    }
    hvAddRef(value);
    hvCopy(value, variable);
    // A stale data value takes nothing: the host must not be told it has the variable.
    const bool copied = hvGetType(value) == hvGetType(variable);
    hvRelease(value);
    hvRelease(variable);
    return copied ? S_OK : E_FAIL;
}

HRESULT CPrandleDriver::IOWriteValue(const IORequest* request, HVALUE value) {
    if (HRESULT hr = CheckEntry("IOWriteValue", request); hr < 0)
        return hr;
    // Our own reference keeps the host's value alive for the whole request.
    hvAddRef(value);
    HRESULT result = E_FAIL;
    if (request->N1 == 0) {
        if (request->N2 >= kVariables) {
            Log(logDriver, "Error: invalid n2 (0..50)!");
        } else if (const char* text = nullptr; hvGetString(value, &text)) {
            // (hvGetString answers for texts only, hvGetDouble for both kinds of number: one
            // call each instead of a question before it.)
            if (!text)
                text = "";
            hvSetElementString(m_hVars, request->N2, text);
            CopyVariable(request->N2, true);
            result = S_OK;
        } else if (double number = 0.0; hvGetDouble(value, &number)) {
            hvSetElementDouble(m_hVars, request->N2, number);
            // No read-back: the element is never lent out, so the value library sets the number
            // in place, which needs no memory and cannot fail.
            LabelVariable& variable = m_variables[request->N2];
            variable.kind = LabelVariable::Kind::Number;
            variable.number = number;
            variable.text.clear();
            result = S_OK;
        } else {
            Log(logDriver, "Error: invalid value format -> must be a string or a number!");
        }
    } else if (request->N1 == 1) {
        result = PrintLabel(request);
    } else {
        Log(logDriver, "Error: invalid n1!");
    }
    hvRelease(value);
    return result;
}

HRESULT CPrandleDriver::PrintLabel(const IORequest* request) {
    std::string_view body;
    if (!m_templates.Find(request->N2, body)) {
        Log(logDriver, "Error: label %u not found!", unsigned{request->N2});
        return E_FAIL;
    }
    HRESULT result = E_FAIL;
    if (SubstConfStringInto(body, m_label, static_cast<uint16_t>(request->N3), m_variables,
                            kVariables)) {
        m_sendBuffer.Clear();
        m_sendBuffer.Append(m_label.Data(), m_label.Size());
        result = Send(m_sendBuffer);
    }
    const size_t used = m_label.Size();
    if (!KeepScratch(m_label.Capacity(), used))
        m_label.Release();
    if (!KeepScratch(m_sendBuffer.GetCapacity(), used))
        m_sendBuffer = CBuffer(kSendBufferBytes);
    return result;
}
