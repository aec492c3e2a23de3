// prandle status: the printer's own answer to a host status query, field by field, read through
// the driver's special requests (N1 65535, N2 0, N3 4) as a supervisory host reads it.
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands.h"
#include "host_error.h"
#include "host_status.h"
#include "session.h"
#include "stop_signals.h"

namespace host {

namespace {

constexpr int kReady = 0;
constexpr int kNotReady = 1;
constexpr int kError = 2;

using FieldKind = IOStatusFieldKind;
using StatusField = IOStatusField;
// N4 = 1 to 15 of the special read N3 = 4, as the driver answers them.
constexpr const auto& kFields = kIOStatusFields;

struct Reading {
    std::string link;
    std::vector<Scalar> values; // one per field of kFields
    bool ready = false;
    std::vector<std::string> conditions; // what stops printing
};

// One reading; throws HostError with the cause when the printer gives no sound answer.
Reading Read(Session& session) {
    session.RequireConnection("status");
    Reading r;
    {
        Value link;
        if (session.ReadInterfaceTag(3, 0, link) == 1) {
            const std::optional<Scalar> s = ReadScalar(link.get());
            if (s && std::holds_alternative<std::string>(*s))
                r.link = std::get<std::string>(*s);
        }
    }
    for (const StatusField& f : kFields) {
        Value value;
        if (session.ReadInterfaceTag(4, f.n4, value) != 1)
            throw HostError("status: " + session.ExplainFailure(std::nullopt));
        const std::optional<Scalar> s = ReadScalar(value.get());
        if (!s)
            throw HostError(std::string("status: the driver gave no value for ") + f.name);
        r.values.push_back(*s);
        const bool set = std::holds_alternative<int32_t>(*s) && std::get<int32_t>(*s) != 0;
        if (f.n4 == 1)
            r.ready = set;
        if (f.stopsPrinting && set)
            r.conditions.push_back(f.name);
    }
    return r;
}

std::string Summary(const Reading& r) {
    std::string line = r.link.empty() ? std::string("printer") : r.link;
    if (r.ready)
        return line + ": ready";
    line += ": not ready";
    for (size_t i = 0; i < r.conditions.size(); ++i)
        line += (i == 0 ? ": " : ", ") + r.conditions[i];
    return line;
}

void ShowText(const Reading& r) {
    std::cout << Summary(r) << "\n";
    for (size_t i = 0; i < std::size(kFields); ++i) {
        const std::string name = kFields[i].name;
        std::cout << "  " << name << std::string(24 - name.size(), ' ');
        std::visit([](const auto& v) { std::cout << v; }, r.values[i]);
        std::cout << "\n";
    }
}

// The time of a reading, UTC to the millisecond: "2027-01-02T13:20:05.123Z".
std::string Timestamp() {
    const auto now = std::chrono::system_clock::now();
    const time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        now.time_since_epoch()).count() % 1000;
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms));
    return text;
}

// Each reading of --watch says when it was taken; a single one is read now.
nlohmann::ordered_json JsonLine(const StatusOptions& o) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (o.watch)
        j["time"] = Timestamp();
    return j;
}

void ShowJson(const Reading& r, nlohmann::ordered_json j) {
    j["link"] = r.link;
    for (size_t i = 0; i < std::size(kFields); ++i) {
        const StatusField& f = kFields[i];
        const Scalar& v = r.values[i];
        if (f.kind == FieldKind::Flag && std::holds_alternative<int32_t>(v))
            j[f.key] = std::get<int32_t>(v) != 0;
        else
            std::visit([&](const auto& x) { j[f.key] = x; }, v);
    }
    j["conditions"] = r.conditions;
    std::cout << j.dump() << "\n";
}

// One reading shown; its exit status.
int ShowOnce(Session& session, const StatusOptions& o) {
    try {
        const Reading r = Read(session);
        if (o.json)
            ShowJson(r, JsonLine(o));
        else
            ShowText(r);
        std::cout.flush();
        return r.ready ? kReady : kNotReady;
    } catch (const HostError& e) {
        std::cout.flush();
        if (o.json) {
            nlohmann::ordered_json j = JsonLine(o);
            j["error"] = e.what();
            std::cout << j.dump() << "\n" << std::flush;
        }
        std::cerr << "prandle: " << e.what() << "\n";
        return kError;
    }
}

// Sleeps, unless SIGINT or SIGTERM comes first; false then.
bool Pause(double seconds) {
    timespec left{static_cast<time_t>(seconds),
                  static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
    while (nanosleep(&left, &left) != 0) {
        if (errno != EINTR || g_stop)
            return false;
    }
    return !g_stop;
}

} // namespace

int Status(const StatusOptions& o, const GlobalOptions& g) {
    if (o.watch && !(*o.watch > 0 && std::isfinite(*o.watch))) {
        std::cerr << "prandle: status: --watch needs a number of seconds above 0\n";
        return kError;
    }
    DriverLibrary driver;
    Settings settings;
    try {
        settings = LoadAndHandOver(driver, o.file);
    } catch (const HostError& e) {
        std::cerr << "prandle: " << e.what() << "\n";
        return kError;
    }
    if (g.log)
        ShowDriverLogOnStderr(settings);
    Session session(driver, settings);
    if (session.Start() != 1) {
        std::cerr << "prandle: status: the driver did not start: " << session.StartFailure()
                  << "\n";
        return kError;
    }
    if (!o.watch) {
        const int status = ShowOnce(session, o);
        session.Stop();
        return status;
    }
    CatchStopSignals();
    int status = kError;
    for (bool first = true; !g_stop; first = false) {
        if (!first && !o.json)
            std::cout << "\n";
        status = ShowOnce(session, o);
        if (!Pause(*o.watch))
            break;
    }
    session.Stop();
    return status;
}

} // namespace host
