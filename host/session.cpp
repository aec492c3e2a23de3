#include "session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "fixed_format.h"
#include "host_error.h"
#include "io_messages.h"
#include "label_rules.h"
#include "memory_file.h"
#include "settings_file.h"
#include "template_lint.h"
#include "template_text.h"
#include "text_utils.h"

namespace host {

namespace {

constexpr int32_t kConnected = 2;
// "YYYY-MM-DD HH:MM:SS.mmm " in front of every log line.
constexpr size_t kStampLength = 24;

bool IsFailure(int32_t kind) {
    return kind == IO_MSG_CONNECT_FAILED || kind == IO_MSG_LOST || kind == IO_MSG_SEND_FAILED ||
           kind == IO_MSG_RECEIVE_FAILED || kind == IO_MSG_NOT_READY ||
           kind == IO_MSG_FORMAT_FAILED;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

bool StatesFailure(std::string_view line) {
    const std::string l = Lower(line);
    for (const char* word : {"error", "invalid", "failed", "unknown", "not found", "cannot",
                             "refused", "not connected"})
        if (l.find(word) != std::string::npos)
            return true;
    return false;
}

// The failures among messages, oldest first, in one line: "Ethernet 10.0.0.7:9100: send failed
// after 0 of 120 bytes: Connection reset by peer; connection lost: Connection reset by peer".
// A name that repeats is given once.
std::optional<std::string> FailureLine(const std::vector<QueuedMessage>& messages) {
    std::string line, lastName;
    std::vector<std::string> seen;
    for (const QueuedMessage& m : messages) {
        if (!IsFailure(m.kind))
            continue;
        const size_t colon = m.text.find(": ");
        const std::string name = colon == std::string::npos ? "" : m.text.substr(0, colon);
        std::string text = !name.empty() && name == lastName ? m.text.substr(colon + 2) : m.text;
        if (std::find(seen.begin(), seen.end(), m.text) != seen.end())
            continue;
        seen.push_back(m.text);
        line += (line.empty() ? "" : "; ") + text;
        if (!name.empty())
            lastName = name;
    }
    if (line.empty())
        return std::nullopt;
    return line;
}

// The bytes the driver renders for body with these variables (nothing: -1), read by the
// driver's tag rules; tags above the variables are dropped.
size_t LabelSize(std::string_view body, unsigned decimals,
                 const std::vector<std::optional<Scalar>>& variables) {
    size_t size = 0;
    std::string number;
    ForEachTag(
        body, [&](std::string_view text) { size += text.size(); },
        [&](unsigned tag) {
            if (tag >= variables.size())
                return;
            const std::optional<Scalar>& v = variables[tag];
            if (v && std::holds_alternative<std::string>(*v)) {
                size += std::get<std::string>(*v).size();
                return;
            }
            const double d = !v                                    ? -1.0
                             : std::holds_alternative<int32_t>(*v) ? std::get<int32_t>(*v)
                                                                   : std::get<double>(*v);
            number.clear();
            AppendFixed(number, d, decimals);
            size += number.size();
        });
    return size;
}

// The newest line of a driver log that states a failure, without its time stamp.
std::optional<std::string> LastReason(const std::string& log) {
    std::optional<std::string> reason;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.size() > kStampLength && line[kStampLength - 1] == ' ' && line[4] == '-')
            line.erase(0, kStampLength);
        if (StatesFailure(line))
            reason = line;
    }
    return reason;
}

} // namespace

Settings HandOver(DriverLibrary& driver, const Settings& settings, Value& record) {
    record = MakeRecord(settings);
    driver.SetSettingsHandle(record.get());
    return ReadRecord(record.get());
}

Settings LoadAndHandOver(DriverLibrary& driver, const std::string& path, Upgrade upgrade) {
    Settings before = LoadSettingsFile(path);
    std::optional<Settings> read;
    {
        // The template text is lent to the record, not copied: a large one is held once.
        TextLoan loan(before, "Zebra.ConfigFile");
        const Value record = MakeRecord(before, loan);
        driver.SetSettingsHandle(record.get());
        // Mostly the driver leaves the record as it was: then the settings loaded are the ones
        // to use, and no second copy of a large text is read out of the record.
        if (!RecordHolds(record.get(), before))
            read = ReadRecord(record.get());
    }
    if (!read)
        return before;
    Settings after = std::move(*read);
    if (after == before)
        return after;
    const std::string outcome = upgrade == Upgrade::Save
                                    ? ", saved"
                                    : " for this run; " + path + " is unchanged until a command "
                                                                 "edits it";
    if (upgrade == Upgrade::Save)
        SaveSettingsFile(path, after);
    if (before.Properties().empty()) {
        std::cerr << "prandle: note: " << path << " was empty: the driver filled in its defaults"
                  << outcome << "\n";
        return after;
    }
    // The driver renames a property in its place, so the lists line up unless a current
    // name was there already and took the legacy one's value.
    const auto& b = before.Properties();
    const auto& a = after.Properties();
    std::string renamed;
    for (size_t i = 0; i < b.size(); ++i) {
        if (a.size() == b.size() ? a[i].name == b[i].name : after.Find(b[i].name) != nullptr)
            continue;
        renamed += renamed.empty() ? " (" : ", ";
        renamed += b[i].name + (a.size() == b.size() ? " to " + a[i].name : "");
    }
    if (!renamed.empty())
        renamed += ")";
    std::cerr << "prandle: note: " << path << ": the driver renamed legacy properties" << renamed
              << outcome << "\n";
    return after;
}

void ShowDriverLogOnStderr(Settings& settings) {
    settings.Set("IO.Log.Enable", int32_t{1});
    settings.Set("IO.Log.Filename", std::string("/dev/stderr"));
}

IORequest MakeRequest(uint16_t operation, uint16_t n1, uint16_t n2, int16_t n3, uint16_t n4,
                      HVALUE hValue, HVALUE hMessage) {
    IORequest r{};
    r.version = 3;
    r.operation = operation;
    r.count = 1;
    r.offset = 0;
    r.size = 1;
    r.N1 = n1;
    r.N2 = n2;
    r.N3 = n3;
    r.N4 = n4;
    r.hValue = hValue;
    r.hMessage = hMessage;
    return r;
}

Session::Session(DriverLibrary& driver, const Settings& settings)
    : m_driver(driver), m_record(MakeRecord(settings)) {
    m_driver.SetSettingsHandle(m_record.get());
}

Session::Session(DriverLibrary& driver, Settings& settings, std::string_view taken)
    : m_driver(driver), m_record(MakeRecord(settings, taken)) {
    m_driver.SetSettingsHandle(m_record.get());
}

Session::~Session() { Stop(); }

int16_t Session::Start() {
    m_startFailure.clear();
    const int16_t r = m_driver.StartComm(0, 0, 0, 0);
    m_running = r == 1;
    if (m_running)
        return r;
    // Once more with the log in memory, to read the reason; then the record as it was.
    m_startFailure = "it gave no reason (run with --log to see its log)";
    try {
        MemoryFile log("prandle-log");
        Settings withLog = ReadRecord(m_record.get());
        withLog.Set("IO.Log.Enable", int32_t{1});
        withLog.Set("IO.Log.Filename", log.path());
        Value record;
        HandOver(m_driver, withLog, record);
        m_driver.StartComm(0, 0, 0, 0);
        m_driver.StopComm(0, 0, 0, 0); // closes the log, whatever the start gave
        m_driver.SetSettingsHandle(m_record.get());
        if (auto reason = LastReason(log.ReadAll()))
            m_startFailure = *reason;
    } catch (const HostError&) {
        m_driver.SetSettingsHandle(m_record.get());
    }
    return r;
}

int16_t Session::Stop() {
    if (!m_running)
        return 1;
    m_running = false;
    return m_driver.StopComm(0, 0, 0, 0);
}

int16_t Session::Io(const IORequest& request, HVALUE data) { return m_driver.IO(&request, data); }

int16_t Session::WriteVariable(unsigned variable, const Scalar& value) {
    // One value for every write: the driver copies what it holds before the request returns.
    WriteScalar(m_scratch.get(), value);
    return Io(MakeRequest(IO_OP_WRITE, 0, static_cast<uint16_t>(variable)), m_scratch.get());
}

int16_t Session::ReadVariable(unsigned variable, Value& out) {
    return Io(MakeRequest(IO_OP_READ, 0, static_cast<uint16_t>(variable)), out.get());
}

int16_t Session::Print(unsigned label, unsigned decimals) {
    // A print takes no value, but drvIO wants one.
    return Io(MakeRequest(IO_OP_WRITE, 1, static_cast<uint16_t>(label),
                          static_cast<int16_t>(decimals)),
              m_scratch.get());
}

int16_t Session::ReadMessages(Value& out) {
    IORequest r = MakeRequest(IO_OP_READ_BLOCK, IO_N1_SPECIAL, 0, 0, 1);
    r.size = 4;
    r.count = 4;
    return Io(r, out.get());
}

int16_t Session::InterfaceState(Value& state) {
    Value unused;
    return Io(MakeRequest(IO_OP_READ, IO_N1_SPECIAL, 0, 0, 2, state.get()), unused.get());
}

int16_t Session::ReadOnline(Value& state) {
    Value unused;
    return Io(MakeRequest(IO_OP_READ, IO_N1_SPECIAL, 0, 0, 4, state.get()), unused.get());
}

int16_t Session::WriteOnline(bool online) {
    Value unused, state(Scalar(int32_t{online ? 1 : 0}));
    return Io(MakeRequest(IO_OP_WRITE, IO_N1_SPECIAL, 0, 0, 4, state.get()), unused.get());
}

int16_t Session::WriteSettings(const Settings& settings, std::string& resultText) {
    Value unused, message;
    Value record = MakeRecord(settings);
    const int16_t r =
        Io(MakeRequest(IO_OP_WRITE, IO_N1_SPECIAL, 0, 0, 3, record.get(), message.get()),
           unused.get());
    const std::optional<Scalar> text = ReadScalar(message.get());
    resultText = text && std::holds_alternative<std::string>(*text)
                     ? std::get<std::string>(*text)
                     : std::string();
    return r;
}

int16_t Session::ReadInterfaceTag(uint16_t n3, uint16_t n4, Value& out) {
    return Io(MakeRequest(IO_OP_READ, IO_N1_SPECIAL, 0, static_cast<int16_t>(n3), n4),
              out.get());
}

int16_t Session::WriteInterfaceTag(uint16_t n3, uint16_t n4, const Scalar& value) {
    WriteScalar(m_scratch.get(), value);
    return Io(MakeRequest(IO_OP_WRITE, IO_N1_SPECIAL, 0, static_cast<int16_t>(n3), n4),
              m_scratch.get());
}

std::optional<std::string> Session::HostStatus() {
    Value reply;
    if (ReadInterfaceTag(4, 0, reply) != 1)
        return std::nullopt;
    const std::optional<Scalar> s = ReadScalar(reply.get());
    if (!s || !std::holds_alternative<std::string>(*s))
        return std::nullopt;
    return std::get<std::string>(*s);
}

namespace {

} // namespace

uint64_t Session::Counter(uint16_t n4) {
    double n = 0;
    if (ReadInterfaceTag(2, n4, m_counter) != 1 || !hvGetDouble(m_counter.get(), &n) || n < 0)
        return 0;
    return static_cast<uint64_t>(n);
}

uint64_t Session::BytesSent() { return Counter(1); }

uint64_t Session::Connects() { return Counter(4); }

std::vector<QueuedMessage> Session::TakeMessages() {
    std::vector<QueuedMessage> fresh;
    Value list;
    if (!m_running || ReadMessages(list) != 1)
        return fresh;
    const int count = hvGetCount(list.get());
    for (int i = 0; i < count; ++i) {
        HVALUE element = 0;
        if (!hvGetElement(list.get(), static_cast<unsigned>(i), &element))
            continue;
        QueuedMessage m;
        int32_t* const ints[] = {&m.kind, &m.type, &m.error};
        for (unsigned k = 0; k < 4; ++k) {
            HVALUE part = 0;
            if (!hvGetElement(element, k, &part))
                continue;
            const std::optional<Scalar> s = ReadScalar(part);
            if (s && k < 3 && std::holds_alternative<int32_t>(*s))
                *ints[k] = std::get<int32_t>(*s);
            else if (s && k == 3 && std::holds_alternative<std::string>(*s))
                m.text = std::get<std::string>(*s);
            hvRelease(part);
        }
        hvRelease(element);
        if (m.kind == IO_MSG_SETTING || m.kind == IO_MSG_FORMAT_WHOLE || m.kind == IO_MSG_JOURNAL ||
            m.kind == IO_MSG_LOG_REFUSED)
            std::cerr << "prandle: warning: " << Printable(m.text) << "\n";
        fresh.push_back(m);
        m_history.push_back(std::move(m));
    }
    return fresh;
}

size_t Session::Failures() const {
    return static_cast<size_t>(
        std::count_if(m_history.begin(), m_history.end(),
                      [](const QueuedMessage& m) { return IsFailure(m.kind); }));
}

std::optional<int32_t> Session::ConnectionState() {
    Value state;
    if (InterfaceState(state) != 1)
        return std::nullopt;
    const std::optional<Scalar> s = ReadScalar(state.get());
    if (!s || !std::holds_alternative<int32_t>(*s))
        return std::nullopt;
    return std::get<int32_t>(*s);
}

void Session::RequireConnection(const std::string& what) {
    Value online;
    if (ReadOnline(online) == 1) {
        const std::optional<Scalar> s = ReadScalar(online.get());
        if (s && std::holds_alternative<int32_t>(*s) && std::get<int32_t>(*s) == 0 &&
            WriteOnline(true) != 1)
            throw HostError(what + ": the driver could not go on-line: " +
                            ExplainFailure(std::nullopt));
    }
    const std::optional<int32_t> state = ConnectionState();
    TakeMessages();
    if (state && *state == kConnected)
        return;
    for (auto it = m_history.rbegin(); it != m_history.rend(); ++it)
        if (IsFailure(it->kind))
            throw HostError(what + ": " + it->text);
    throw HostError(what + ": printer not connected (interface state " +
                    (state ? std::to_string(*state) : std::string("unknown")) + ")");
}

std::string Session::ExplainFailure(std::optional<unsigned> label, unsigned decimals) {
    if (auto line = FailureLine(TakeMessages()))
        return *line;
    const std::optional<int32_t> state = ConnectionState();
    if (auto line = FailureLine(TakeMessages()))
        return *line;
    if (!state)
        return "the driver is off-line";
    if (*state != kConnected) {
        for (auto it = m_history.rbegin(); it != m_history.rend(); ++it)
            if (IsFailure(it->kind))
                return it->text;
        return "printer not connected (interface state " + std::to_string(*state) + ")";
    }
    if (label) {
        std::string text = RecordText(m_record.get(), "Zebra.ConfigFile");
        if (auto why = WhyLabelCannotPrint(text, *label))
            return *why;
        StripComments(text);
        std::string_view body;
        if (FindLabelView(text, static_cast<uint16_t>(*label), body)) {
            // The variables as the driver holds them now.
            std::vector<std::optional<Scalar>> variables(kVariableCount);
            for (unsigned i = 0; i < kVariableCount; ++i) {
                Value v;
                if (ReadVariable(i, v) == 1)
                    variables[i] = ReadScalar(v.get());
            }
            const size_t size = LabelSize(body, decimals, variables);
            if (size > kSendBufferBytes)
                return "label of " + std::to_string(size) + " bytes is larger than the driver's " +
                       std::to_string(kSendBufferBytes >> 20) + " MiB send buffer";
        }
    }
    return "the driver refused the request (run with --log to see its log)";
}

} // namespace host
