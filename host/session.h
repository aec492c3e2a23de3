// A communication session with the driver, as a host runs one: settings handed over, start,
// requests through drvIO and the status functions, stop. It also explains failures: the
// driver answers only 1 or -1, and the reason is in its message queue, in its log, or in the
// template text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver_library.h"
#include "host_value.h"
#include "iorequest.h"
#include "settings_model.h"

namespace host {

// Loads a settings file and hands it to the driver (drvSetSettingsHandle), which fills an
// empty record with defaults and renames legacy properties; when it changed the record, the
// file is saved again and a note says so on stderr. Returns the settings as the driver left
// them.
Settings LoadAndHandOver(DriverLibrary& driver, const std::string& path);

// Hands over settings that exist only in memory; returns them as the driver left them.
Settings HandOver(DriverLibrary& driver, const Settings& settings, Value& record);

// Where the driver's log goes during a session, so that its reasons can be read back.
// With showOnStderr the log goes to /dev/stderr and is not read back. Else, when the settings
// switch the log on, that file is read from where it ended at the start; else a private
// temporary file is used and removed afterwards. Only the in-memory settings change.
class DriverLogTap {
  public:
    DriverLogTap(Settings& settings, bool showOnStderr);
    ~DriverLogTap();
    DriverLogTap(const DriverLogTap&) = delete;
    DriverLogTap& operator=(const DriverLogTap&) = delete;

    // The text of the newest log line that states a failure, without its time stamp.
    std::optional<std::string> LastReason() const;
    // A private temporary folder, made on first use; removed with the tap.
    const std::string& TempFolder();

  private:
    std::string m_path;       // empty: not read back
    uint64_t m_offset = 0;    // the log's length when the session began
    std::string m_tempFolder; // ours, removed at the end
};

struct QueuedMessage {
    int32_t kind = 0;  // IO_MSG_* of io_messages.h
    int32_t type = 0;  // the interface type
    int32_t error = 0; // errno, 0 for none
    std::string text;
};

class Session {
  public:
    // settings: the record to start with (overrides included); it stays alive for the
    // session, as the driver keeps its handle.
    Session(DriverLibrary& driver, const Settings& settings);
    ~Session(); // stops communication if it is still running
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    DriverLibrary& driver() { return m_driver; }
    const Settings& settings() const { return m_settings; }

    int16_t Start();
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

    // Empties the message queue into the session's history and returns what it held.
    // Setting warnings (the device did not keep a setting) are shown on stderr once.
    std::vector<QueuedMessage> TakeMessages();
    // The interface's state, or nothing when the request fails.
    std::optional<int32_t> ConnectionState();

    // Makes sure the driver is on-line and its interface connected, or throws HostError
    // "<what>: <cause>".
    void RequireConnection(const std::string& what);
    // The cause of a request that just failed: a fresh link failure from the message queue,
    // a lost connection, a template the driver cannot print (label), the driver's log, in
    // that order.
    std::string ExplainFailure(std::optional<unsigned> label);

    void SetLogTap(const DriverLogTap* tap) { m_logTap = tap; }

  private:
    int16_t Io(IORequest request, HVALUE data);

    DriverLibrary& m_driver;
    Settings m_settings;
    Value m_record;
    bool m_running = false;
    std::vector<QueuedMessage> m_history;
    const DriverLogTap* m_logTap = nullptr;
};

// A request block of the current layout; size and count 1, offset 0.
IORequest MakeRequest(uint16_t operation, uint16_t n1, uint16_t n2, int16_t n3 = 0,
                      uint16_t n4 = 0, HVALUE hValue = 0, HVALUE hMessage = 0);

} // namespace host
