// What the benchmarks share: the built driver opened as a host opens it, an interface type that
// takes labels into memory, settings records, and the label texts the benchmarks print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "iorequest.h"
#include "ostrel.h"
#include "prandle_api.h"
#include "request_block.h"

namespace bench {

// The "Memory" interface type: a printer link that keeps the last label sent (its buffer is
// reused, so a send costs one copy and no allocation once warm) and counts what went through.
struct MemoryLink {
    std::string last;
    uint64_t sends = 0;
    uint64_t bytes = 0;
};
MemoryLink& Memory();
// Registers "Memory" with the kit through its test seam; idempotent.
void RegisterMemoryInterface();

using SettingValue = std::variant<int32_t, std::string>;
// A new settings record (array of [name, value] pairs); the caller releases it.
HVALUE MakeRecord(const std::vector<std::pair<std::string, SettingValue>>& settings);

// libprandle.so, opened with dlopen and started on the "Memory" interface with a template text
// of our own and the log off; with a file path, on the "File" interface writing to that path
// instead. Throws std::runtime_error when any step fails.
class Driver {
  public:
    explicit Driver(const std::string& templates, const std::string& filePath = "");
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // drvIO results: 1 success, -1 failure.
    int16_t WriteNumber(uint16_t variable, double number);
    int16_t Print(uint16_t label, int16_t decimals);

  private:
    drvSetSettingsHandle_t m_setSettings = nullptr;
    drvStartComm_t m_start = nullptr;
    drvStopComm_t m_stop = nullptr;
    drvIO_t m_io = nullptr;
    HVALUE m_record = 0;
    HVALUE m_value = 0;
};

// A template body of `bytes` bytes (CR LF lines of ZPL II) holding `tags` numeric tags, tag i
// naming variable i % 51. bytes must leave room for the tags' lines.
std::string LabelBody(size_t bytes, size_t tags);
// "[BEGIN] title" line, body, "[END]" line.
std::string Template(const std::string& title, const std::string& body);

// The numbers written to variables 0..50 before the print benchmarks run.
double VariableValue(size_t variable);

} // namespace bench
