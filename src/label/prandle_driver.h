// CPrandleDriver: the label printer's driver object. It keeps 51 variables that the host writes
// and reads, holds the comment-free template text, and turns a print request into a rendered
// label sent through the physical-layer interface.
//
// Addressing (N1, N2, N3): (0, variable 0..50) read or write a variable, a number or a text;
// (1, template number, decimals) write = print that template with numbers at N3 decimals.
//
// With "Journal.Path" set every label is journaled (journal.h), and these status names tell
// the driver what a label belongs to (drvSetStatus / drvGetStatus):
//
//   "JOURNAL"          get: 1 the journal is written, 0 off, -1 it cannot be written
//   "JOURNAL.BATCH"    set a text "<SHA-256 of the data file, 64 hex digits> <file name>": a new
//                      batch; set a number: continue that batch (it must exist), 0 none;
//                      get: the batch of the next labels, 0 none
//   "JOURNAL.ROW"      set / get: the data row of the next labels, 0 none
//   "JOURNAL.REPRINT"  set: the next label is a reprint of that journal row: sent only when its
//                      bytes hash as that row's did, and journaled as naming it
//   "JOURNAL.LABEL"    get: the journal row of the latest label, 0 none
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "iodriver.h"
#include "journal.h"
#include "label_rules.h"
#include "stored_format.h"
#include "stored_session.h"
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

    void OnStatusAnswer(HRESULT result) override;
    HRESULT GetStatus(const char* name, HVALUE value) override;
    HRESULT SetStatus(const char* name, HVALUE value) override;
    HRESULT OnSettingChanged(const CString* name) override;
    HRESULT OnInterfaceStopped() override;
    void OnBeforeStop() override;
    void OnStatusAnswered(const IORequest* request, HVALUE value) override;

    std::string_view GetTemplateText() const { return m_text; }
    BOOL IsConstructed() const { return m_bConstructed; }

  private:
    HRESULT CheckEntry(const char* operation, const IORequest* request);
    HRESULT PrintLabel(const IORequest* request);
    // Copies variable index out of m_hVars into m_variables, after a write; writtenText: a text
    // was written, so it is asked for as one first.
    void CopyVariable(unsigned index, bool writtenText = false);
    // The stored format of template n (body), planned on its first print; null when
    // "Zebra.StoredFormats" is off. A template that cannot be stored is logged and queued once.
    const StoredFormatPlan* StoredPlan(uint16_t n, std::string_view body);
    // The recall of plan, after its format is made sure of on the printer.
    HRESULT SendRecall(uint16_t number, const StoredFormatPlan& plan, std::string_view body,
                       uint16_t decimals);

    // The journal's part of a print (prandle_driver_journal.cpp).
    void ReadJournalSettings();
    // Sends the rendered label, journaled when a journal is set.
    HRESULT SendJournaled(uint16_t number, std::string_view body, uint16_t decimals);
    // What the template's tags take of the variables, as JSON.
    // m_journalBody for body.
    void LearnBody(std::string_view body);
    // The JSON of the variables m_journalBody's tags use.
    std::string UsedVariables() const;
    std::string TitleOf(std::string_view body) const;
    // Asks the printer for its status and learns from the answer.
    void QueryStatus();
    void Learn(std::string_view answer);
    void JournalTrouble(const std::string& error);
    void JournalWorks() { m_journalFailing = false; }
    bool LabelsOpen() const { return m_openFrom != 0; }

    CValueHolder m_hVars;
    // The elements of m_hVars, each with a reference of ours, written in place: a write is one
    // value call and its read-back another. Only this class writes them and it never lends out
    // the array or an element (a read copies), so nothing else can change them.
    CValueHolder m_element[kVariables];
    // What each element holds, read back from it after every text write (so that a write the
    // value library could not carry out, out of memory, shows here as it does there) and copied
    // from the number written (a number is set in place, which cannot fail): a print reads its
    // variables from here without a single value call.
    LabelVariable m_variables[kVariables];
    // The template text, comments removed: the record's own bytes, shared (m_sharedText), when
    // it holds no comment, else a copy of the driver's own (m_strConfig).
    std::string_view m_text;
    CSharedText m_sharedText;
    std::string m_strConfig;
    // Where each template of m_text is, found once when the text is read.
    CTemplateIndex m_templates;
    // Scratch of the print: the rendered label and the bytes handed to the interface. They
    // keep their capacity from print to print unless a label was unusually large.
    CLabelText m_label;
    CBuffer m_sendBuffer{kSendBufferBytes};
    int32_t m_bConstructed = 0;

    // "Zebra.StoredFormats" and "Zebra.StoredFormats.Device", read once.
    bool m_storedFormats = false;
    std::string m_storedDevice;
    // Per template number, once printed: its plan.
    std::vector<std::unique_ptr<StoredFormatPlan>> m_plans;
    CStoredFormatSession m_session;
    CValueHolder m_hCount; // receives the interface's connection count
    std::unique_ptr<CJournal> m_journal;
    bool m_journalRequired = false;
    unsigned m_confirmEvery = 0;
    bool m_journalFailing = false; // a message was queued; the next success ends the run
    int64_t m_batch = 0, m_row = 0, m_reprintOf = 0, m_lastLabel = 0;
    // Labels m_openFrom..m_lastSent (0: none) were sent over the connection m_connects counts
    // and are not known printed: what a status answer on that connection proves.
    int64_t m_openFrom = 0, m_lastSent = 0;
    // The fewest formats (^XA ... ^XZ) a label of them has: a printer counts formats, and so
    // many of its formats are at least one label of ours.
    int64_t m_openFormats = 1;
    uint64_t m_connects = 0;
    unsigned m_sinceQuery = 0;
    bool m_oneWay = false; // the interface answers no status query
    std::string m_printer;
    // What the journal keeps of the latest template printed, worked out once per body: the
    // template text never changes while the object lives, so a body is known by where it is.
    struct JournalBody {
        std::string_view body;
        std::string sha256;
        std::string title;
        std::vector<unsigned char> tags; // the variables its tags use, in order
        int64_t formats = 1;             // its ^XA, at least 1
    };
    JournalBody m_journalBody;
};
