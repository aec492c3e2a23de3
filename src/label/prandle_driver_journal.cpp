// The journal's part of the label driver: the row of each label, its states as the printer's
// status answers prove them, and the status names through which a host tells the driver which
// batch and data row a label belongs to.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host_status.h"
#include "io_messages.h"
#include "prandle_driver.h"
#include "sha256.h"
#include "tessel.h"

namespace {

constexpr unsigned kDefaultBusyMs = 1000;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool ValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t more = c < 0x80   ? 0
                            : c < 0xC2 ? 9
                            : c < 0xE0 ? 1
                            : c < 0xF0 ? 2
                            : c < 0xF5 ? 3
                                       : 9;
        if (more == 9 || more >= s.size() - i)
            return more == 0;
        for (size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        // Neither an overlong form, nor a surrogate, nor beyond U+10FFFF.
        const auto next = static_cast<unsigned char>(s[i + 1]);
        if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0) ||
            (c == 0xF0 && next < 0x90) || (c == 0xF4 && next >= 0x90))
            return false;
        i += more + 1;
    }
    return true;
}

void AppendJsonText(std::string& out, std::string_view text) {
    out += '"';
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    out += '"';
}

IORequest StatusRequest(uint16_t n3, uint16_t n4) {
    IORequest r{};
    r.version = 3;
    r.operation = IO_OP_READ;
    r.N1 = IO_N1_SPECIAL;
    r.N3 = static_cast<int16_t>(n3);
    r.N4 = n4;
    r.size = 1;
    r.count = 1;
    return r;
}

} // namespace

void CPrandleDriver::ReadJournalSettings() {
    CString path;
    m_config.GetStr("Journal.Path", path);
    m_journalRequired = m_config.GetInt("Journal.Required", 0) == 1;
    m_confirmEvery = m_config.GetUInt("Journal.ConfirmEvery", 0);
    if (path.IsEmpty()) {
        m_journal.reset();
        return;
    }
    if (m_journal && m_journal->Path() == path.GetString())
        return;
    const unsigned busyMs = m_config.GetUInt("IO.TimeoutMs", kDefaultBusyMs);
    m_journal = std::make_unique<CJournal>(path.GetString(), busyMs ? busyMs : kDefaultBusyMs);
    m_openFrom = m_lastSent = 0;
}

HRESULT CPrandleDriver::OnSettingChanged(const CString* name) {
    if (name && name->GetLength() > 8 && std::strncmp(name->GetString(), "Journal.", 8) == 0)
        ReadJournalSettings();
    return S_OK;
}

HRESULT CPrandleDriver::OnInterfaceStopped() {
    m_printer.clear();
    m_openFrom = m_lastSent = 0;
    m_oneWay = false;
    m_sinceQuery = 0;
    return S_OK;
}

void CPrandleDriver::JournalTrouble(const std::string& error) {
    Log(logDriver, "Error: %s", error.c_str());
    // One message a run of failures: the queue keeps its room for the interface's own.
    if (!m_journalFailing)
        QueueMessage(IO_MSG_JOURNAL, 0, 0, "%s", error.c_str());
    m_journalFailing = true;
}

void CPrandleDriver::LearnBody(std::string_view body) {
    JournalBody& b = m_journalBody;
    if (body.data() == b.body.data() && body.size() == b.body.size())
        return;
    b.body = {};
    b.sha256 = CSha256::HexOf(body);
    b.title = TitleOf(body);
    bool used[kVariables] = {};
    for (size_t i = 0; i + 1 < body.size(); ++i) {
        if (body[i] != '&' || !IsDigit(body[i + 1]))
            continue;
        unsigned tag = static_cast<unsigned>(body[i + 1] - '0');
        ++i;
        if (i + 1 < body.size() && IsDigit(body[i + 1])) {
            tag = tag * 10 + static_cast<unsigned>(body[i + 1] - '0');
            ++i;
        }
        if (tag < kVariables)
            used[tag] = true;
    }
    b.tags.clear();
    for (unsigned tag = 0; tag < kVariables; ++tag)
        if (used[tag])
            b.tags.push_back(static_cast<unsigned char>(tag));
    int64_t formats = 0;
    for (size_t i = 0; i + 2 < body.size(); ++i)
        formats += body[i] == '^' && (body[i + 1] == 'X' || body[i + 1] == 'x') &&
                   (body[i + 2] == 'A' || body[i + 2] == 'a');
    b.formats = std::max<int64_t>(formats, 1);
    b.body = body;
}

std::string CPrandleDriver::UsedVariables() const {
    std::string out = "{";
    for (const unsigned tag : m_journalBody.tags) {
        if (out.size() > 1)
            out += ", ";
        out += '"';
        if (tag >= 10)
            out += static_cast<char>('0' + tag / 10);
        out += static_cast<char>('0' + tag % 10);
        out += "\": ";
        const LabelVariable& v = m_variables[tag];
        char number[40];
        switch (v.kind) {
        case LabelVariable::Kind::Number:
            if (std::isfinite(v.number)) {
                // The same text as "%.17g", without printf's cost.
                out.append(number, std::to_chars(number, number + sizeof number, v.number,
                                                 std::chars_format::general, 17)
                                       .ptr);
            } else {
                out += std::isnan(v.number) ? "{\"number\": \"nan\"}"
                       : v.number > 0       ? "{\"number\": \"inf\"}"
                                            : "{\"number\": \"-inf\"}";
            }
            break;
        case LabelVariable::Kind::Text:
            if (ValidUtf8(v.text)) {
                AppendJsonText(out, v.text);
            } else {
                out += "{\"bytes\": \"";
                static constexpr char kHex[] = "0123456789abcdef";
                for (unsigned char c : v.text) {
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                }
                out += "\"}";
            }
            break;
        case LabelVariable::Kind::None:
            out += "null";
            break;
        }
    }
    return out + "}";
}

std::string CPrandleDriver::TitleOf(std::string_view body) const {
    // The body starts on the line after its "[BEGIN]" line, which is in the same text.
    const std::string_view text(m_text);
    if (body.data() < text.data() || body.data() > text.data() + text.size())
        return "";
    size_t end = static_cast<size_t>(body.data() - text.data());
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'))
        --end;
    const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    std::string_view line = text.substr(start == std::string_view::npos ? 0 : start + 1);
    line = line.substr(0, end - (start == std::string_view::npos ? 0 : start + 1));
    const size_t marker = line.find("[BEGIN]");
    if (marker == std::string_view::npos)
        return "";
    line.remove_prefix(marker + 7);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return std::string(line);
}

HRESULT CPrandleDriver::SendJournaled(uint16_t number, std::string_view body, uint16_t decimals) {
    const int64_t reprintOf = std::exchange(m_reprintOf, 0);
    if (m_printer.empty() && m_pInterface) {
        HVALUE value = hvCreate();
        const IORequest r = StatusRequest(3, 0);
        const char* text = nullptr;
        if (value && m_pInterface->ReadSpecialTag(3, 0, &r, value) >= 0 &&
            hvGetString(value, &text) && text)
            m_printer = text;
        if (value)
            hvRelease(value);
    }
    LearnBody(body);
    CJournal::Label label;
    label.printer = m_printer;
    label.templateNumber = number;
    label.title = m_journalBody.title;
    label.templateText = body;
    label.templateSha256 = m_journalBody.sha256;
    label.variables = UsedVariables();
    label.decimals = decimals;
    label.bytes = m_label.Size();
    label.sha256 = CSha256::HexOf(std::string_view(m_label.Data(), m_label.Size()));
    label.batch = m_batch;
    label.row = m_row;
    label.reprintOf = reprintOf;

    std::string error;
    if (reprintOf != 0) {
        std::string original;
        if (!m_journal->LabelSha256(reprintOf, original, error)) {
            JournalTrouble(error + "; the reprint is not sent");
            return E_FAIL;
        }
        if (original != label.sha256) {
            const std::string refusal = "journal " + m_journal->Path() + ": the reprint of label " +
                                        std::to_string(reprintOf) + " differs from it (SHA-256 " +
                                        label.sha256 + ", not " + original + "); not sent";
            Log(logDriver, "Error: %s", refusal.c_str());
            QueueMessage(IO_MSG_JOURNAL, 0, 0, "%s", refusal.c_str());
            return E_FAIL;
        }
    }
    // A status answer before the label proves the labels before it; with the check before a
    // print, the interface's own check then takes the same answer while it is young.
    if (LabelsOpen() && !m_oneWay && m_config.GetInt("IO.Status.CheckBeforePrint", 0) == 1 &&
        m_config.GetUInt("IO.Status.MaxAgeMs", 250) > 0)
        QueryStatus();

    int64_t id = 0;
    if (m_journal->Begin(label, id, error)) {
        JournalWorks();
        m_lastLabel = id;
    } else {
        JournalTrouble(error);
        if (m_journalRequired) {
            Log(logDriver, "Error: \"Journal.Required\" is 1: label %u not sent", unsigned{number});
            return E_FAIL;
        }
    }
    const uint64_t messages = MessagesQueued();
    const HRESULT hr = Send(m_sendBuffer);
    if (id == 0)
        return hr;
    std::string cause;
    if (hr < 0) {
        cause = MessagesQueued() != messages ? LatestMessage() : std::string();
        if (cause.empty()) {
            char text[48];
            std::snprintf(text, sizeof text, "send failed (0x%08X)", static_cast<unsigned>(hr));
            cause = text;
        }
    }
    if (m_journal->Ended(id, hr >= 0, cause, error))
        JournalWorks();
    else
        JournalTrouble(error);
    if (hr < 0 || m_oneWay || !m_pInterface)
        return hr;
    HVALUE value = hvCreate();
    const IORequest r = StatusRequest(2, 4);
    double connects = 0;
    if (value && m_pInterface->ReadSpecialTag(2, 4, &r, value) >= 0)
        hvGetDouble(value, &connects);
    if (value)
        hvRelease(value);
    // Labels sent over an earlier connection may have been lost with it: no answer over this
    // one proves them.
    const int64_t formats = m_journalBody.formats;
    if (!LabelsOpen() || static_cast<uint64_t>(connects) != m_connects) {
        m_openFrom = id;
        m_openFormats = formats;
    }
    m_openFormats = std::min(m_openFormats, formats);
    m_connects = static_cast<uint64_t>(connects);
    m_lastSent = id;
    if (m_confirmEvery != 0 && ++m_sinceQuery >= m_confirmEvery)
        QueryStatus();
    return hr;
}

void CPrandleDriver::QueryStatus() {
    m_sinceQuery = 0;
    if (!m_pInterface || m_oneWay)
        return;
    HVALUE value = hvCreate();
    if (!value)
        return;
    const IORequest r = StatusRequest(4, 0);
    const HRESULT hr = m_pInterface->ReadSpecialTag(4, 0, &r, value);
    const char* text = nullptr;
    if (hr == E_NOTIMPL)
        m_oneWay = true;
    else if (hr >= 0 && hvGetString(value, &text) && text)
        Learn(text);
    hvRelease(value);
}

void CPrandleDriver::OnStatusAnswered(const IORequest* request, HVALUE value) {
    if (!m_journal || !LabelsOpen())
        return;
    const char* text = nullptr;
    if (request->N4 == 0 && hvGetString(value, &text) && text)
        Learn(text);
    else
        QueryStatus(); // the answer the host's read came from, while it is young
}

void CPrandleDriver::OnBeforeStop() {
    // "Journal.ConfirmEvery" 0: the driver adds no query of its own, not even this one.
    if (m_journal && m_confirmEvery != 0 && LabelsOpen())
        QueryStatus();
}

void CPrandleDriver::Learn(std::string_view answer) {
    if (!LabelsOpen() || !m_pInterface)
        return;
    IOHostStatus status;
    std::string parseError;
    if (IOParseHostStatus(answer.data(), answer.size(), status, parseError) !=
        IOHostStatusResult::Complete)
        return;
    HVALUE value = hvCreate();
    const IORequest r = StatusRequest(2, 4);
    double connects = -1;
    if (value && m_pInterface->ReadSpecialTag(2, 4, &r, value) >= 0)
        hvGetDouble(value, &connects);
    if (value)
        hvRelease(value);
    if (connects < 0 || static_cast<uint64_t>(connects) != m_connects) {
        m_openFrom = 0; // the connection they went over is gone: their fate is unknown
        return;
    }
    const bool printed =
        status.Ready() && status.formatsInBuffer == 0 && status.labelsRemaining == 0;
    std::string error;
    bool written = m_journal->Proven(m_openFrom, m_lastSent, printed,
                                     printed ? "" : status.NotReadyText(), error);
    // The labels the printer's counts leave out went before those they count: printed.
    const int64_t formats = std::max(status.formatsInBuffer, 0);
    const int64_t waiting =
        (formats + m_openFormats - 1) / m_openFormats + (status.labelsRemaining > 0 ? 1 : 0);
    if (written && !printed && waiting > 0)
        written = m_journal->PrintedBefore(m_openFrom, m_lastSent, waiting, error);
    if (written)
        JournalWorks();
    else
        JournalTrouble(error);
    if (printed)
        m_openFrom = 0;
}

HRESULT CPrandleDriver::GetStatus(const char* name, HVALUE value) {
    if (!name || !value || std::strncmp(name, "JOURNAL", 7) != 0)
        return CIODriver::GetStatus(name, value);
    hvClear(value);
    if (std::strcmp(name, "JOURNAL") == 0) {
        std::string error;
        hvSetInt(value, !m_journal ? 0 : m_journal->Open(error) ? 1 : -1);
    } else if (std::strcmp(name, "JOURNAL.BATCH") == 0) {
        hvSetDouble(value, static_cast<double>(m_batch));
    } else if (std::strcmp(name, "JOURNAL.ROW") == 0) {
        hvSetDouble(value, static_cast<double>(m_row));
    } else if (std::strcmp(name, "JOURNAL.LABEL") == 0) {
        hvSetDouble(value, static_cast<double>(m_lastLabel));
    } else {
        return CIODriver::GetStatus(name, value);
    }
    return S_OK;
}

HRESULT CPrandleDriver::SetStatus(const char* name, HVALUE value) {
    if (!name || !value || std::strncmp(name, "JOURNAL.", 8) != 0)
        return CIODriver::SetStatus(name, value);
    const char* text = nullptr;
    double number = 0;
    const bool isText = hvGetString(value, &text) && text;
    const bool isNumber = !isText && hvGetDouble(value, &number) && number >= 0 &&
                          number <= 9007199254740992.0 && number == std::floor(number);
    const auto whole = static_cast<int64_t>(number);
    if (std::strcmp(name, "JOURNAL.ROW") == 0) {
        if (!isNumber)
            return E_INVALIDARG;
        m_row = whole;
        return S_OK;
    }
    if (!m_journal) {
        Log(logDriver, "drvSetStatus('%s') = error, no \"Journal.Path\"", name);
        return E_FAIL;
    }
    std::string error;
    if (std::strcmp(name, "JOURNAL.BATCH") == 0) {
        if (isNumber) {
            if (whole != 0 && !m_journal->BatchExists(whole, error)) {
                Log(logDriver, "drvSetStatus('%s') = error, %s", name, error.c_str());
                return E_FAIL;
            }
            m_batch = whole;
            return S_OK;
        }
        if (!isText)
            return E_INVALIDARG;
        const std::string_view t(text);
        if (t.empty()) {
            m_batch = 0;
            return S_OK;
        }
        const size_t space = t.find(' ');
        if (space != 64 || t.size() == 65)
            return E_INVALIDARG;
        for (char c : t.substr(0, 64))
            if (!IsDigit(c) && !(c >= 'a' && c <= 'f'))
                return E_INVALIDARG;
        int64_t id = 0;
        if (!m_journal->NewBatch(t.substr(65), t.substr(0, 64), id, error)) {
            JournalTrouble(error);
            m_batch = 0;
            return m_journalRequired ? E_FAIL : S_OK;
        }
        JournalWorks();
        m_batch = id;
        return S_OK;
    }
    if (std::strcmp(name, "JOURNAL.REPRINT") == 0) {
        if (!isNumber || whole == 0)
            return E_INVALIDARG;
        m_reprintOf = whole;
        return S_OK;
    }
    return CIODriver::SetStatus(name, value);
}
