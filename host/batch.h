// print and render: one label per CSV row (or one label), each accounted for. A label is sent
// when the driver took it; it is confirmed when the printer answered a status query sent after
// it on the same connection, which it reads only after every byte before it. Every batch ends
// with one summary line on standard error (and with --json a summary object on standard
// output) that names the first row not known to be printed, also after a failure or a signal.
#pragma once

#include "commands.h"

namespace host {

int PrintBatch(const PrintOptions& o, const GlobalOptions& g);
int RenderBatch(const PrintOptions& o, const GlobalOptions& g);

} // namespace host
