#include "session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host_error.h"
#include "io_messages.h"
#include "settings_file.h"
#include "template_lint.h"
#include "text_utils.h"

namespace host {

namespace {

constexpr int32_t kConnected = 2;
// "YYYY-MM-DD HH:MM:SS.mmm " in front of every log line.
constexpr size_t kStampLength = 24;

bool IsFailure(int32_t kind) {
    return kind == IO_MSG_CONNECT_FAILED || kind == IO_MSG_LOST || kind == IO_MSG_SEND_FAILED ||
           kind == IO_MSG_RECEIVE_FAILED;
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

} // namespace

Settings HandOver(DriverLibrary& driver, const Settings& settings, Value& record) {
    record = MakeRecord(settings);
    driver.SetSettingsHandle(record.get());
    return ReadRecord(record.get());
}

Settings LoadAndHandOver(DriverLibrary& driver, const std::string& path) {
    const Settings before = LoadSettingsFile(path);
    Value record;
    Settings after = HandOver(driver, before, record);
    if (after == before)
        return after;
    SaveSettingsFile(path, after);
    if (before.Properties().empty()) {
        std::cerr << "prandle: note: " << path
                  << " was empty: the driver filled in its defaults, saved\n";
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
              << ", saved\n";
    return after;
}

DriverLogTap::DriverLogTap(Settings& settings, bool showOnStderr) {
    if (showOnStderr) {
        settings.Set("IO.Log.Enable", int32_t{1});
        settings.Set("IO.Log.Filename", std::string("/dev/stderr"));
        return;
    }
    const std::optional<int64_t> enabled = settings.Integer("IO.Log.Enable");
    if (enabled && *enabled != 0) {
        // The user's own log: read from where it ends now, leave it where it is.
        m_path = settings.Text("IO.Log.Filename").value_or("");
        struct stat st {};
        if (!m_path.empty() && stat(m_path.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode))
                m_path.clear(); // a device or pipe cannot be read back
            else
                m_offset = static_cast<uint64_t>(st.st_size);
        }
        return;
    }
    m_path = TempFolder() + "/driver.log";
    settings.Set("IO.Log.Enable", int32_t{1});
    settings.Set("IO.Log.Filename", m_path);
}

DriverLogTap::~DriverLogTap() {
    if (!m_tempFolder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_tempFolder, ec);
    }
}

const std::string& DriverLogTap::TempFolder() {
    if (m_tempFolder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/prandle-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw HostError("cannot make a temporary folder " + pattern + ": " +
                            std::strerror(errno));
        m_tempFolder = pattern;
    }
    return m_tempFolder;
}

std::optional<std::string> DriverLogTap::LastReason() const {
    if (m_path.empty())
        return std::nullopt;
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return std::nullopt;
    in.seekg(static_cast<std::streamoff>(m_offset));
    std::optional<std::string> reason;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > kStampLength && line[kStampLength - 1] == ' ' && line[4] == '-')
            line.erase(0, kStampLength);
        if (StatesFailure(line))
            reason = line;
    }
    return reason;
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
    : m_driver(driver), m_settings(settings) {
    m_settings = HandOver(m_driver, settings, m_record);
}

Session::~Session() { Stop(); }

int16_t Session::Start() {
    const int16_t r = m_driver.StartComm(0, 0, 0, 0);
    m_running = r == 1;
    return r;
}

int16_t Session::Stop() {
    if (!m_running)
        return 1;
    m_running = false;
    return m_driver.StopComm(0, 0, 0, 0);
}

int16_t Session::Io(IORequest request, HVALUE data) { return m_driver.IO(&request, data); }

int16_t Session::WriteVariable(unsigned variable, const Scalar& value) {
    Value v(value);
    return Io(MakeRequest(IO_OP_WRITE, 0, static_cast<uint16_t>(variable)), v.get());
}

int16_t Session::ReadVariable(unsigned variable, Value& out) {
    return Io(MakeRequest(IO_OP_READ, 0, static_cast<uint16_t>(variable)), out.get());
}

int16_t Session::Print(unsigned label, unsigned decimals) {
    Value unused; // a print takes no value, but drvIO wants one
    return Io(MakeRequest(IO_OP_WRITE, 1, static_cast<uint16_t>(label),
                          static_cast<int16_t>(decimals)),
              unused.get());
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
        if (m.kind == IO_MSG_SETTING)
            std::cerr << "prandle: warning: " << m.text << "\n";
        fresh.push_back(m);
        m_history.push_back(std::move(m));
    }
    return fresh;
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

std::string Session::ExplainFailure(std::optional<unsigned> label) {
    const auto newestFailure = [](const std::vector<QueuedMessage>& messages)
        -> const QueuedMessage* {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (IsFailure(it->kind))
                return &*it;
        return nullptr;
    };
    if (const QueuedMessage* m = newestFailure(TakeMessages()))
        return m->text;
    const std::optional<int32_t> state = ConnectionState();
    if (const QueuedMessage* m = newestFailure(TakeMessages()))
        return m->text;
    if (!state)
        return "the driver is off-line";
    if (*state != kConnected) {
        if (const QueuedMessage* m = newestFailure(m_history))
            return m->text;
        return "printer not connected (interface state " + std::to_string(*state) + ")";
    }
    if (label) {
        if (auto why = WhyLabelCannotPrint(m_settings.Text("Zebra.ConfigFile").value_or(""),
                                           *label))
            return *why;
    }
    if (m_logTap != nullptr)
        if (auto reason = m_logTap->LastReason())
            return "the driver reports: " + *reason;
    return "the driver refused the request (run with --log to see its log)";
}

} // namespace host
