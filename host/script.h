// The line format of `prandle run`: one host request a line.
//
//   write K VALUE      write variable K (N1 0, N2 K); VALUE a number or a "quoted text"
//   read K             read variable K
//   print N [D]        print template N with D decimals (N1 1, N2 N, N3 D; D 0 when left out)
//   messages           read and empty the driver's message queue
//   state              the interface state (2 = connected)
//   online [0|1]       read the on-line state, or take the driver on-line (1) or off-line (0)
//   settings NAME=VALUE ...   write settings while off-line (a settings record)
//   counters           the interface counters (only while on-line)
//   link               the interface's description of its link
//   hoststatus         ask the printer for its host status (~HS)
//   get NAME           drvGetStatus (LOG, LOGFILE)
//   set NAME VALUE     drvSetStatus
//   wait MS            pause
//   start / stop       drvStartComm / drvStopComm
//   # comment          (also after a request, outside quotes)
//
// Texts are written in double quotes with the escapes \" \\ \n \r \t and \xHH. A setting's
// value follows the rule of a new property (see settings_model.h): an integer, else a number,
// else a text; quoted, always a text.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings_model.h"

namespace host {

enum class ScriptOp {
    Write,
    Read,
    Print,
    Messages,
    State,
    Online,
    SetOnline,
    Settings,
    Counters,
    Link,
    HostStatus,
    GetStatus,
    SetStatus,
    Wait,
    Start,
    Stop,
};

struct ScriptRequest {
    ScriptOp op = ScriptOp::State;
    size_t line = 0;
    std::string source;   // the request as written, without its comment
    unsigned number = 0;  // variable, template, milliseconds or on-line value
    unsigned decimals = 0;
    Scalar value;         // write, set
    std::string name;     // get, set
    std::vector<std::pair<std::string, Scalar>> settings;
};

class ScriptError : public std::runtime_error {
  public:
    ScriptError(size_t line, const std::string& what) : std::runtime_error(what), m_line(line) {}
    size_t line() const { return m_line; }

  private:
    size_t m_line;
};

// Every request of the script, or ScriptError at the first line that is not one.
std::vector<ScriptRequest> ParseScript(std::string_view text);

} // namespace host
