// A communication session with the driver, as a host runs one: settings handed over, start,
// requests through drvIO and the status functions, stop. It also explains failures: the
// driver answers only 1 or -1, and the reason is in its message queue, in the template text or
// in the size of the label.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver_library.h"
#include "host_value.h"
#include "iorequest.h"
#include "settings_model.h"

namespace host {

// Loads a settings file and hands it to the driver (drvSetSettingsHandle), which fills an
// empty record with defaults and renames legacy properties; a note on stderr says when it
// changed the record. A command that edits the file saves the change (Upgrade::Save, under
// its SettingsLock); any other uses it for this run and leaves the file as it is. Returns the
// settings as the driver left them.
enum class Upgrade { InMemory, Save };
Settings LoadAndHandOver(DriverLibrary& driver, const std::string& path,
                         Upgrade upgrade = Upgrade::InMemory);

// Hands over settings that exist only in memory; returns them as the driver left them.
Settings HandOver(DriverLibrary& driver, const Settings& settings, Value& record);

// Switches the driver's log onto standard error, for this run only (the in-memory settings).
// Without it the log stays as the settings have it: off unless the user switched it on.
void ShowDriverLogOnStderr(Settings& settings);

struct QueuedMessage {
    int32_t kind = 0;  // IO_MSG_* of io_messages.h
    int32_t type = 0;  // the interface type
    int32_t error = 0; // errno, 0 for none
    std::string text;
};

class Session {
  public:
    // settings: the record to start with (overrides included); it stays alive for the
    // session, as the driver keeps its handle, and is the session's only copy of them: a
    // large template text is not held beside it.
    Session(DriverLibrary& driver, const Settings& settings);
    // The same, with the text setting named taken moved into the record, not copied: settings
    // keep an empty text in its place.
    Session(DriverLibrary& driver, Settings& settings, std::string_view taken);
    ~Session(); // stops communication if it is still running
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    DriverLibrary& driver() { return m_driver; }

    // The driver's answer; on failure the reason, learnt by starting once more with the log
    // in memory (the driver knows no message queue before it started), is in StartFailure().
    int16_t Start();
    const std::string& StartFailure() const { return m_startFailure; }
    int16_t Stop();
    bool running() const { return m_running; }

    // The plain requests; each result is drvIO's (1 or -1).
    int16_t WriteVariable(unsigned variable, const Scalar& value);
    int16_t ReadVariable(unsigned variable, Value& out);
    int16_t Print(unsigned label, unsigned decimals);
    // Special requests (N1 65535, N2 0): N3 0 with N4 1..4, and the interface's N3 2..5.
    int16_t ReadMessages(Value& out);
    int16_t InterfaceState(Value& state);
    int16_t ReadOnline(Value& state);
    int16_t WriteOnline(bool online);
    int16_t WriteSettings(const Settings& settings, std::string& resultText);
    int16_t ReadInterfaceTag(uint16_t n3, uint16_t n4, Value& out);
    int16_t WriteInterfaceTag(uint16_t n3, uint16_t n4, const Scalar& value);
    // The printer's answer to "~HS", asked now; nothing when the link gave none (the message
    // queue says why) or cannot carry one (a File interface).
    std::optional<std::string> HostStatus();
    // The interface's count of bytes sent (0 when it cannot be read).
    uint64_t BytesSent();
    // How often the interface connected (0 when it cannot be read): a change between two
    // readings means a new connection, over which nothing sent before can be confirmed.
    uint64_t Connects();
    // The errno of the interface's latest failure, 0 for none (or when it cannot be read).
    int LastErrno() { return static_cast<int>(Counter(6)); }

    // Empties the message queue into the session's history and returns what it held.
    // Setting warnings (the device did not keep a setting) are shown on stderr once.
    std::vector<QueuedMessage> TakeMessages();
    // The link failures (connect, loss, send, receive, not ready) the queue has held so far.
    size_t Failures() const;
    // The interface's state, or nothing when the request fails.
    std::optional<int32_t> ConnectionState();

    // Makes sure the driver is on-line and its interface connected, or throws HostError
    // "<what>: <cause>".
    void RequireConnection(const std::string& what);
    // The cause of a request that just failed: a fresh link failure from the message queue,
    // a lost connection, a template the driver cannot print (label, with decimals), a label
    // larger than the driver's send buffer, in that order.
    std::string ExplainFailure(std::optional<unsigned> label, unsigned decimals = 0);

  private:
    int16_t Io(const IORequest& request, HVALUE data);
    uint64_t Counter(uint16_t n4);

    DriverLibrary& m_driver;
    Value m_record;
    bool m_running = false;
    std::vector<QueuedMessage> m_history;
    std::string m_startFailure;
    Value m_scratch; // the data value of writes and prints
    Value m_counter; // the answer of a counter read
};

// A request block of the current layout; size and count 1, offset 0.
IORequest MakeRequest(uint16_t operation, uint16_t n1, uint16_t n2, int16_t n3 = 0,
                      uint16_t n4 = 0, HVALUE hValue = 0, HVALUE hMessage = 0);

} // namespace host
