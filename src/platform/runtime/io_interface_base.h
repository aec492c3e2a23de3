// CIOInterfaceBase: what the serial, TCP and file interfaces share. COM reference count,
// counters, the special tags, connect / loss / retry with the recover period, the reply rule,
// and the reporting of every event to the log and the host's message queue.
//
// A transport supplies OpenLink, CloseLink and LinkIsUp and keeps its descriptor in m_fd;
// everything else happens here, on the caller's thread, under one lock per interface.
//
// Special tags (anything else answers E_NOTIMPL):
//
//   | call  | N3 | N4 | value                                                          |
//   |-------|----|----|----------------------------------------------------------------|
//   | read  |  0 |  2 | hvSetInt: state (IO_STATE_*), the interface query              |
//   | read  |  2 |  0 | hvSetInt: state                                                |
//   | read  |  2 |  1 | hvSetDouble: bytes sent                                        |
//   | read  |  2 |  2 | hvSetDouble: sends that delivered every byte                   |
//   | read  |  2 |  3 | hvSetDouble: sends that failed (not connected, error, timeout) |
//   | read  |  2 |  4 | hvSetDouble: successful connects                               |
//   | read  |  2 |  5 | hvSetDouble: connections lost                                  |
//   | read  |  2 |  6 | hvSetInt: errno of the latest failure reported, 0 for none     |
//   | read  |  3 |  0 | hvSetString: the link, "Ethernet 10.0.0.7:9100",               |
//   |       |    |    | "Serial /dev/ttyS0 9600 8N1", "File /tmp/x.zpl"                |
//   | read  |  4 |  0 | hvSetString: the printer's answer to "~HS", as received        |
//   | read  |  4 |  1 | hvSetInt: 1 ready (none of N4 = 2 to 9 set), else 0            |
//   | read  |  4 | 2-9| hvSetInt 0 or 1: paper out, paused, head open, ribbon out,      |
//   |       |    |    | receive buffer full, under temperature, over temperature,      |
//   |       |    |    | corrupt RAM                                                    |
//   | read  |  4 |10-14| hvSetInt: formats in the receive buffer, labels remaining in  |
//   |       |    |    | the batch, label waiting (0/1), partial format (0/1), label    |
//   |       |    |    | length in dots                                                 |
//   | read  |  4 | 15 | print mode: hvSetInt for a digit (0 rewind, 1 peel-off, 2      |
//   |       |    |    | tear-off, 3 cutter, ...), hvSetString for a letter             |
//   | read  |  5 |  0 | hvSetInt: 1 when the host confirms its sends by status queries |
//   |       |    |    | (see below), 0 when each send stands alone (the default)       |
//   | write |  2 |  0 | resets the counters (not the state), S_OK                      |
//   | write |  5 |  0 | a number, 0 or 1: what read 5 0 answers from now on, S_OK;     |
//   |       |    |    | E_INVALIDARG for anything else                                 |
//
// A read tag answers E_INVALIDARG for a value that is not a live handle; after Close every
// tag answers E_FAIL. N3 = 4 and N3 = 5 answer E_NOTIMPL on a File interface; N3 = 4 a
// negative code without an answer; N4 = 1 to 15 also without a complete, well-formed answer
// (the message names what was wrong: never a field read as 0).
//
// Host status: one query is "~HS" out and three STX ... ETX lines back, all within
// IO.TimeoutMs; it ends as soon as the third line is whole. A query that runs out of time
// without a byte leaves its answer owed, and an answer has no sequence: the next query goes
// out only once the owed answer is in and dropped (the rest of a cut answer cannot pass for an
// answer: it lacks the first line, and each line has a field count of its own). Over TCP, if they have not come by then, the
// connection is closed (the late answer goes to the closed socket) and opened again, which
// the connection count shows; over a serial line the next status read waits for them within
// its own IO.TimeoutMs and, if they do not come, fails ("no reply within N ms to an earlier
// query") and takes them for lost, so that an answer that never comes fails one read more (an
// answer later than that second timeout is no longer told from the next one). An answer (also a cut or garbled
// one) answers every N3 = 4 read for IO.Status.MaxAgeMs; any send forgets it, so a status read
// after a label asks the printer again, and its answer proves that every byte before it was
// read. With IO.Status.CheckBeforePrint a send asks first and goes out only when the printer
// answers ready; otherwise nothing is sent and IO_MSG_NOT_READY names every condition.
//
// Deadlines: each call (Transact, ReadByte, ReadBytes, GetState, a special tag, the first
// connect) has one deadline, IO.TimeoutMs from its start, which its connect, send and reply
// share: a printer that accepts slowly, takes bytes slowly or answers one byte at a time
// cannot stretch the call. Close waits at most min(IO.TimeoutMs, kIOCloseWaitMs) for the
// device to take the rest or to close its end, then drops the link and logs that it did. A TCP
// printer that let a call run out of time without a byte (and sent nothing since) is not
// waited for at the close: a silent printer costs one IO.TimeoutMs, not one more there.
//
// Reply rule (Transact with a reply buffer): what came by the call's deadline is the reply,
// which ends early when what came so far ends a ZPL host-status frame (STX ... ETX,
// optionally CR LF, every STX closed) and no further byte comes within kIOFrameSettleMs. A
// "~HS" answer is three such frames sent in one burst: the settle keeps all three without
// waiting the whole timeout. No byte by the deadline is a failure.
//
// Input that arrives before a send, unasked, is discarded before it, so that a reply belongs
// to its request; that check before each send is also what finds a printer that closed its
// end. A File interface on a device asks nothing before a send: a device that went away fails
// the write before any byte goes out, and the interface opens it again and sends once more.
// A host that confirms its labels itself, by a status query every so many labels over the
// same connection, can say so (write 5 0 = 1). A send that awaits no reply then makes one
// system call: it does not look at the link first, and over TCP its last, partial segment
// may wait in the kernel for the next send (MSG_MORE), so that labels sent one after the
// other go out in full segments; the status query, which looks first as before, pushes out
// what waits. A printer that closed its end loses the next label into the dead connection,
// the send after it fails, or the query finds the close and connects again: no answer over
// the new connection proves what was sent since the last answer, so the host must count those
// labels of unknown fate, as after any lost link. A host that asks nothing keeps the default.
// Reading the state (GetState, the state tags) answers what the last send or receive left and
// makes no system call while a link is open; only without a link may it connect again.
//
// Messages (IIOHost::QueueMessage and the log, the same text): "<name>: <what>", where name is
// "Serial /dev/ttyS0", "Ethernet 10.0.0.7:9100" or "File /tmp/x.zpl", the third integer errno:
//
//   IO_MSG_CONNECTED       "connected" ("opened" for a file)
//   IO_MSG_CONNECT_FAILED  "connect failed: Connection refused", "connect failed: timed out
//                          after 3000 ms", "cannot resolve the host: ...", "open failed: ...",
//                          "not a serial device: ...", "cannot apply the line settings: ..."
//   IO_MSG_LOST            "connection lost: closed by the printer", "connection lost: <errno
//                          text>", "connection lost: the device hung up", "connection dropped
//                          after an incomplete send, ..."
//   IO_MSG_SEND_FAILED     "send failed after 1024 of 8388608 bytes: timed out after 300 ms",
//                          "send of 12 bytes failed: not connected"
//   IO_MSG_RECEIVE_FAILED  "no reply within 300 ms", "received 2 of 5 bytes within 300 ms",
//                          "receive failed after 0 bytes: <cause>"
//   IO_MSG_SETTING         "the device did not keep \"IO.Serial.DataBits\" = 7 (it uses 8)"
//   IO_MSG_NOT_READY       "printer not ready: paper out, head open", "printer status
//                          unknown, nothing sent: no reply within 300 ms"
//
// A connected link that ends other than by Close always queues IO_MSG_LOST; the first attempt
// to connect again is made at once, later ones at most once per IO.RecoverPeriodSec.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

#include "host_status.h"
#include "io_fd.h"
#include "io_settings.h"
#include "iointerface.h"

// {3C1F6A52-9D0E-4B7A-8E21-6F5B0C94D2A7}
inline constexpr IID IID_IIOInterface = {
    0x3C1F6A52, 0x9D0E, 0x4B7A, {0x8E, 0x21, 0x6F, 0x5B, 0x0C, 0x94, 0xD2, 0xA7}};

inline constexpr unsigned kIOFrameSettleMs = 100;
inline constexpr unsigned kIOCloseWaitMs = 1000;

// Test seam: the clock that paces reconnect attempts (IO.RecoverPeriodSec); null restores
// std::chrono::steady_clock. Timeouts of reads, writes and connects keep the real clock.
using IORecoverClock = std::chrono::steady_clock::time_point (*)();
TESSEL_API void IOTestSetRecoverClock(IORecoverClock clock);

// Why a link could not be opened or ended: the text after "<name>: ", and errno (0: none).
struct IOLinkFailure {
    std::string text;
    int err = 0;
};

class CIOInterfaceBase : public IIOInterface {
  public:
    // IID_IUnknown and IID_IIOInterface; one more reference for the caller.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    // The last reference deletes the interface (closing it if Close was not called).
    ULONG Release() override;

    HRESULT Close() override;
    HRESULT Transact(CBuffer* send, CBuffer* reply, void* context) override;
    HRESULT ReadByte(char* out) override;
    HRESULT ReadBytes(void* destination, int32_t count) override;
    HRESULT ReadSpecialTag(uint16_t n3, uint16_t n4, const IORequest* request,
                           HVALUE value) override;
    HRESULT WriteSpecialTag(uint16_t n3, uint16_t n4, const IORequest* request,
                            HVALUE value) override;
    HRESULT GetState(int32_t* state) override;

    // The first connect, made by the factory once the object is complete. A failure is
    // reported, not returned: the interface exists unconnected and tries again later.
    void Start() noexcept;

  protected:
    // host may be null (nothing is queued then). It is not referenced: the host owns the
    // interface and outlives it; after Close it is no longer called.
    CIOInterfaceBase(IIOHost* host, int32_t messageType, const IOCommonSettings& common);
    virtual ~CIOInterfaceBase();

    // The deadline of the call in progress; a transport's connect keeps to it.
    IOClock::time_point CallDeadline() const { return m_deadline; }
    // How long an orderly CloseLink may wait for the device: min(IO.TimeoutMs, kIOCloseWaitMs).
    unsigned CloseWaitMs() const;
    // True when a send or a reply of the open link ran out of time without a byte and nothing
    // came since: a printer that took no bytes or gave no answer in time will not close its
    // end in time either.
    bool Silent() const { return m_silent; }

    // Opens the device into m_fd (non-blocking). FALSE with failure filled when it cannot.
    virtual BOOL OpenLink(IOLinkFailure& failure) = 0;
    // Ends the open link and sets m_fd to -1. orderly: Close() asked (drain, FIN, bounded by
    // CloseWaitMs()); otherwise the link is dropped at once.
    virtual void CloseLink(bool orderly) = 0;
    // FALSE (failure filled) when the open link has ended. beforeSend: input that came unasked
    // is also discarded, which is what reveals a TCP peer's close behind it.
    virtual BOOL LinkIsUp(bool beforeSend, IOLinkFailure& failure) = 0;
    // TRUE when the open link's loss shows as a write that fails before taking any byte (a
    // device that went away), so that LinkIsUp need not ask before each send: such a failure
    // ends the link, which is opened again at once and the bytes sent once more.
    virtual bool LossShowsOnWrite() const { return false; }
    // After a send that wrote part of its bytes. TRUE: drop the link (the base closes it and
    // reports the loss), so that the rest of the bytes cannot join the next send.
    virtual BOOL DropAfterPartialSend() { return FALSE; }
    // After a failed send that wrote done of its bytes (done > 0): a transport that can take
    // them back (a regular file cut back to its length before the send) does.
    virtual void TakeBackPartialSend(size_t /*done*/) {}
    virtual bool IsSocket() const { return false; }
    // FALSE when a write to the open link cannot raise SIGPIPE (only pipes and sockets can),
    // which spares each send the holding off of the signal.
    virtual bool MayRaiseSigpipe() const { return true; }
    // FALSE for a write-only interface: reply requests and reads answer E_NOTIMPL.
    virtual bool CanReceive() const { return true; }
    // The long description of special tag N3=3; m_name by default.
    virtual std::string Describe() const { return m_name; }
    // How a read of 0 bytes (end of input) shows in texts.
    virtual const char* ClosedText() const { return "closed by the printer"; }
    virtual const char* ConnectedText() const { return "connected"; }

    // One log line and one message, both "<m_name>: <text>". err becomes the third integer.
    void Report(int32_t message, int err, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // A log line "<m_name>: <text>" only.
    void Note(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const IOCommonSettings m_common;
    // "Serial /dev/ttyS0", "Ethernet 10.0.0.7:9100", "File /tmp/x.zpl": starts every text.
    std::string m_name;
    int m_fd = -1;

  private:
    struct Counters {
        uint64_t bytesSent = 0;
        uint64_t sendsOk = 0;
        uint64_t sendsFailed = 0;
        uint64_t connects = 0;
        uint64_t losses = 0;
        int lastErrno = 0;
    };

    // Starts a call: its deadline is IO.TimeoutMs from now. Caller holds m_mutex.
    void BeginCall();
    // Connected and still up, or (subject to the recover period) connected again now.
    // beforeSend: discard unasked input too (see LinkIsUp).
    bool EnsureLink(bool beforeSend);
    bool Connect();
    // The open link has ended other than by Close: drop it, count and report IO_MSG_LOST.
    void LinkEnded(const IOLinkFailure& failure);
    // Closes an open link (orderly: its close is awaited) and leaves the interface lost.
    void DropLinkLocked(bool orderly);
    int32_t StateLocked();
    template <class F> HRESULT Guarded(F&& body) noexcept;
    // more: a socket may hold the last, partial segment back for the bytes of the next send
    // (MSG_MORE); a send without it pushes everything out.
    HRESULT SendLocked(const BYTE* data, size_t length, IOClock::time_point deadline,
                       bool more = false);
    // Counts and reports a send of length bytes that found no link.
    void ReportNotConnected(size_t length);
    // A fresh "~HS" answer into m_status, or the cached one while it is young enough (and
    // fresh is false). Fails, reported, only when no byte came back.
    HRESULT QueryStatusLocked(bool fresh);
    HRESULT ReceiveStatusLocked(IOClock::time_point deadline);
    // Reads the frames an earlier query still owes until they are in or until, dropping them.
    // A lost link ends the reading (the next check before a send finds it).
    void CollectOwedLocked(IOClock::time_point until);
    // Before a fresh query: FALSE (reported) when the read has to fail for an answer owed.
    bool SettleOwedLocked();
    // The parsed answer, or E_FAIL with the failure reported once per answer.
    HRESULT ParsedStatusLocked(const IOHostStatus*& status);
    HRESULT ReadStatusTag(uint16_t n4, HVALUE value);
    // CheckBeforePrint: S_OK when the printer answered ready; else reported, E_FAIL.
    HRESULT CheckReadyLocked(size_t length);
    HRESULT ReceiveReplyLocked(CBuffer& reply);
    HRESULT ReadExactLocked(BYTE* out, size_t count);
    void ReportReceiveFailure(const IOTransfer& t, size_t got, size_t wanted);

    std::atomic<ULONG> m_refs{1};
    std::mutex m_mutex;
    IIOHost* m_host;
    const int32_t m_messageType;
    int32_t m_state = IO_STATE_IDLE;
    IOClock::time_point m_deadline{};
    bool m_closed = false;
    // Whether a link is open (m_fd >= 0 and not closed, so the state is connected), set under
    // m_mutex where those change: GetState answers from it without the lock, which a host's
    // every request asks.
    std::atomic<bool> m_linkUp{false};
    // Set by a failed connect attempt, cleared by a success: the recover period counts from it.
    bool m_attemptFailed = false;
    std::chrono::steady_clock::time_point m_lastFailedAttempt{};
    Counters m_counters;
    // A send or a reply of this link ran out of time without a byte, and nothing came since.
    bool m_silent = false;
    // The STX ... ETX frames of a "~HS" answer still to come on this link: a query that ran out
    // of time without a byte. A "~HS" answer carries no sequence, so the next query's answer is
    // only known for its own once these are in (or the link is a new one).
    unsigned m_owedFrames = 0;
    // Special tag 5 0: the host confirms the sends that await no reply by later status
    // queries; they neither look at the link first nor push out their last segment.
    bool m_confirmedByQuery = false;

    // The latest "~HS" answer. valid: there is one and no send came after it.
    struct StatusCache {
        bool valid = false;
        std::chrono::steady_clock::time_point at{};
        std::string raw;
        IOHostStatusResult result = IOHostStatusResult::Incomplete;
        IOHostStatus status;
        std::string error;     // why result is not Complete
        bool reported = false; // that error has been reported
    };
    StatusCache m_status;
};

template <class F> HRESULT CIOInterfaceBase::Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
