#include "prandle_driver.h"

#include <new>

#include "io_messages.h"
#include "template_text.h"
#include "tessel.h"

CPrandleDriver::CPrandleDriver(HVALUE settings) : CIODriver(settings, "Zebra.ConfigFile") {
    m_hVars.Attach(hvCreate());
    m_bConstructed = 1;
    if (!m_hVars.Handle() || !hvDim(m_hVars, 138, kVariables)) {
        Log(logDriver, "Error: hvDim failed!");
        m_bConstructed = 0;
    } else {
        for (unsigned i = 0; i < kVariables; ++i) {
            HVALUE element = 0;
            if (m_hVars.Get(static_cast<uint16_t>(i), &element))
                m_element[i].Attach(element);
            hvSetDouble(m_element[i], -1.0);
            CopyVariable(i);
        }
    }
    // The templates are the driver's own from here: nothing reads them in the bag again (a
    // settings write while off-line does not change the templates of a running driver). A
    // text without comments is the record's bytes, shared: the value library never changes
    // shared bytes (a host that sets the text anew gives its value bytes of its own), so the
    // text is held once.
    if (m_config.TakeLent(m_sharedText) &&
        m_sharedText.View().find("//") == std::string_view::npos) {
        m_text = m_sharedText.View();
    } else {
        if (!m_sharedText.Empty()) {
            m_strConfig.assign(m_sharedText.View());
            m_sharedText.Reset();
        } else if (!m_config.TakeStr("Zebra.ConfigFile", m_strConfig)) {
            CString text;
            m_config.GetStr("Zebra.ConfigFile", text);
            m_strConfig = text.str();
        }
        StripComments(m_strConfig);
        m_text = m_strConfig;
    }
    ReadJournalSettings();
    try {
        m_templates.Build(m_text);
    } catch (const std::bad_alloc&) {
        Log(logDriver, "Error: no memory to index the templates!");
        m_bConstructed = 0;
    }
    if (m_config.GetInt("Zebra.StoredFormats", 0) != 0) {
        CString device;
        m_config.GetStr("Zebra.StoredFormats.Device", device, "R:");
        // An empty text is what a form leaves for a setting never filled in.
        m_storedDevice = StoredFormatDevice(device.str().empty() ? "R:" : device.str());
        m_storedFormats = !m_storedDevice.empty();
        if (!m_storedFormats) {
            Log(logDriver,
                "Zebra.StoredFormats.Device \"%s\" is not a memory device (R:, E:, B:, "
                "A:): every template is sent whole.",
                device.str().c_str());
            QueueMessage(IO_MSG_FORMAT_WHOLE, 0, 0,
                         "Zebra.StoredFormats.Device \"%s\" is not a memory device (R:, E:, B:, "
                         "A:): every template is sent whole",
                         device.str().c_str());
        }
        m_hCount.Attach(hvCreate());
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
    const HVALUE element = m_element[index];
    // A value is a text or a number, never both, so asking for the text first changes nothing
    // but the number of questions.
    LabelVariable& variable = m_variables[index];
    if (const char* text = nullptr; writtenText && hvGetString(element, &text) && text) {
        variable.kind = LabelVariable::Kind::Text;
        variable.text.assign(text);
    } else {
        ReadLabelVariable(element, variable);
    }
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
    const HVALUE variable = m_element[request->N2];
    if (!variable) {
        Log(logDriver, "Error: m_hVars.Get() function returned error.");
        return E_FAIL;
    }
    hvAddRef(value);
    hvCopy(value, variable);
    // A stale data value takes nothing: the host must not be told it has the variable.
    const bool copied = hvGetType(value) == hvGetType(variable);
    hvRelease(value);
    return copied ? S_OK : E_FAIL;
}

HRESULT CPrandleDriver::IOWriteValue(const IORequest* request, HVALUE value) {
    if (HRESULT hr = CheckEntry("IOWriteValue", request); hr < 0)
        return hr;
    if (request->N1 == 1)
        return PrintLabel(request);
    if (request->N1 != 0) {
        Log(logDriver, "Error: invalid n1!");
        return E_FAIL;
    }
    if (request->N2 >= kVariables) {
        Log(logDriver, "Error: invalid n2 (0..50)!");
        return E_FAIL;
    }
    // A value is a number or a text, never both: hvGetDouble answers for both kinds of number,
    // hvGetString for texts only, one question each. A number is read whole in one call, so it
    // needs no reference of ours; it is set in place, which needs no memory and cannot fail,
    // and is copied without a read-back.
    if (double number = 0.0; hvGetDouble(value, &number)) {
        hvSetDouble(m_element[request->N2], number);
        LabelVariable& variable = m_variables[request->N2];
        variable.kind = LabelVariable::Kind::Number;
        variable.number = number;
        variable.text.clear();
        return S_OK;
    }
    // Our own reference keeps the host's text alive while it is copied.
    hvAddRef(value);
    HRESULT result = E_FAIL;
    if (const char* text = nullptr; hvGetString(value, &text)) {
        hvSetString(m_element[request->N2], text ? text : "");
        CopyVariable(request->N2, true);
        result = S_OK;
    } else {
        Log(logDriver, "Error: invalid value format -> must be a string or a number!");
    }
    hvRelease(value);
    return result;
}

namespace {

// The driver's interface as the stored formats see it.
class CDriverLink final : public IStoredFormatLink {
  public:
    CDriverLink(CIODriver& driver, HVALUE count) : m_driver(driver), m_count(count) {}
    HRESULT Send(const std::string& bytes) override {
        CBuffer buffer;
        buffer.Append(bytes.data(), bytes.size());
        return m_driver.Send(buffer);
    }
    HRESULT Ask(const std::string& bytes, std::string& reply) override {
        CBuffer request;
        CBuffer answer;
        request.Append(bytes.data(), bytes.size());
        const HRESULT hr = m_driver.Transact(request, answer);
        reply.assign(reinterpret_cast<const char*>(answer.GetData()), answer.GetLength());
        return hr;
    }
    uint64_t Connections(bool look) override {
        IIOInterface* io = m_driver.GetInterface();
        if (!io || !m_count)
            return 0;
        // A link without bytes to send only looks whether it is still up, and connects again
        // when it is not: the count then says so before anything of this label is composed.
        if (look)
            io->Transact(nullptr, nullptr, nullptr);
        double connects = 0;
        if (FAILED(io->ReadSpecialTag(2, 4, nullptr, m_count)) || !hvGetDouble(m_count, &connects))
            return 0;
        return static_cast<uint64_t>(connects);
    }

  private:
    CIODriver& m_driver;
    HVALUE m_count;
};

} // namespace

void CPrandleDriver::OnStatusAnswer(HRESULT result) {
    if (m_storedFormats && FAILED(result))
        m_session.StatusFailed();
}

const StoredFormatPlan* CPrandleDriver::StoredPlan(uint16_t n, std::string_view body) {
    if (!m_storedFormats)
        return nullptr;
    if (m_plans.size() <= n)
        m_plans.resize(size_t{n} + 1);
    if (!m_plans[n]) {
        m_plans[n] = std::make_unique<StoredFormatPlan>(PlanStoredFormat(body, m_storedDevice));
        if (!m_plans[n]->storable) {
            const std::string reason = StoredFormatReason(*m_plans[n], body);
            const char* why = reason.c_str();
            Log(logDriver, "Template %u is sent whole, not as a stored format: %s.", unsigned{n},
                why);
            QueueMessage(IO_MSG_FORMAT_WHOLE, 0, 0,
                         "template %u is sent whole, not as a stored format: %s", unsigned{n}, why);
        }
    }
    return m_plans[n].get();
}

HRESULT CPrandleDriver::SendRecall(uint16_t number, const StoredFormatPlan& plan,
                                   std::string_view body, uint16_t decimals) {
    std::string cause;
    CDriverLink link(*this, m_hCount);
    if (!m_session.Prepare(link, plan, cause)) {
        Log(logDriver, "Error: label not sent: %s.", cause.c_str());
        QueueMessage(IO_MSG_FORMAT_FAILED, 0, 0, "label not sent: %s", cause.c_str());
        return E_FAIL;
    }
    m_label.Clear();
    AppendStoredRecall(plan, body, decimals, m_variables, kVariables, m_label);
    m_sendBuffer.Clear();
    m_sendBuffer.Append(m_label.Data(), m_label.Size());
    // The journal records the recall: the bytes that went out, made again alike from the same
    // template and values.
    const HRESULT result = m_journal ? SendJournaled(number, body, decimals) : Send(m_sendBuffer);
    if (!m_session.Recalled(link, SUCCEEDED(result))) {
        Log(logDriver,
            "Error: the link was made again while the recall of %s went out: the printer there "
            "may not hold that format, and may have printed the label without it.",
            plan.file.c_str());
        QueueMessage(IO_MSG_FORMAT_FAILED, 0, 0,
                     "the link was made again while the recall of %s went out: the printer there "
                     "may not hold that format, and may have printed the label without it",
                     plan.file.c_str());
        return E_FAIL;
    }
    return result;
}

HRESULT CPrandleDriver::PrintLabel(const IORequest* request) {
    std::string_view body;
    if (!m_templates.Find(request->N2, body)) {
        Log(logDriver, "Error: label %u not found!", unsigned{request->N2});
        return E_FAIL;
    }
    const auto decimals = static_cast<uint16_t>(request->N3);
    HRESULT result = E_FAIL;
    if (const StoredFormatPlan* plan = StoredPlan(request->N2, body); plan && plan->storable) {
        result = SendRecall(request->N2, *plan, body, decimals);
    } else if (SubstConfStringInto(body, m_label, decimals, m_variables, kVariables)) {
        m_sendBuffer.Clear();
        m_sendBuffer.Append(m_label.Data(), m_label.Size());
        result = m_journal ? SendJournaled(request->N2, body, decimals) : Send(m_sendBuffer);
        if (m_storedFormats)
            m_session.Sent(SUCCEEDED(result));
    }
    const size_t used = m_label.Size();
    if (!KeepScratch(m_label.Capacity(), used))
        m_label.Release();
    if (!KeepScratch(m_sendBuffer.GetCapacity(), used))
        m_sendBuffer = CBuffer(kSendBufferBytes);
    return result;
}
