// Which stored formats the printer at the other end of the link holds, and what to send so
// that a recall never reaches a printer without its format: a format goes out before its first
// recall on a connection, and again whenever the printer may have lost it. On a link that
// answers, the printer's directory (^HW) confirms each download, and is asked again before a
// recall when the printer may have restarted behind a link that stayed open: the link was
// quiet for kQuietMs, or a status answer or a send failed since the last look.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include "stored_format.h"
#include "wintypes.h"

// The link as the session uses it; the driver's interface, or a test's printer.
class IStoredFormatLink {
  public:
    // Every byte sent, or a negative code (the link reported why).
    virtual HRESULT Send(const std::string& bytes) = 0;
    // Sends bytes and reads the answer into reply. E_NOTIMPL on a link that
    // cannot answer; another negative code when no answer came.
    virtual HRESULT Ask(const std::string& bytes, std::string& reply) = 0;
    // The connections made so far: a change means a printer that has seen nothing of this
    // session. look: first lets a link that was lost connect again.
    virtual uint64_t Connections(bool look) = 0;

  protected:
    ~IStoredFormatLink() = default;
};

class CStoredFormatSession {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = Clock::time_point (*)();
    // A printer needs longer than this to go off and come back; a line busy with labels is
    // never quiet this long.
    static constexpr std::chrono::milliseconds kQuietMs{2000};

    explicit CStoredFormatSession(Now now = &Clock::now) : m_now(now) {}

    // Makes sure the printer holds plan's format before its recall. true when it does; false
    // with cause set ("the printer did not store R:K3F9QZ.ZPL ...") when a download or the
    // directory failed; the recall must not go out then.
    bool Prepare(IStoredFormatLink& link, const StoredFormatPlan& plan, std::string& cause);
    // After each send of the driver (a recall or a whole label): ok false makes the next
    // recall look at the directory first.
    void Sent(bool ok);
    // Sent, after the recall that followed Prepare: false when the link was made again while
    // it went out, so that it may have reached a printer without its format (the next
    // Prepare downloads again).
    bool Recalled(IStoredFormatLink& link, bool ok);
    // A status answer failed: the printer may have restarted.
    void StatusFailed() { m_suspect = true; }
    // Bytes of downloads and directory queries sent so far.
    uint64_t OverheadBytes() const { return m_overhead; }

  private:
    // Sends plan's download; on a link that answers, the directory then confirms it.
    bool Download(IStoredFormatLink& link, const StoredFormatPlan& plan, const std::string& device,
                  std::string& cause);
    // The formats of device that the directory lists, into m_present. false with cause set
    // when it gave no whole answer.
    bool LookUp(IStoredFormatLink& link, const std::string& device, std::string& cause);

    Now m_now;
    uint64_t m_connections = 0;
    bool m_connected = false; // m_connections is known
    bool m_answers = true;    // the link answers (a file does not)
    bool m_suspect = false;
    Clock::time_point m_lastSend{};
    std::set<std::string> m_present; // files the printer holds, as far as known
    std::string m_free;              // the directory's "bytes free" line, for a cause
    uint64_t m_overhead = 0;
};
