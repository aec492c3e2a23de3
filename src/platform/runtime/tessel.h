// The kit runtime (libtessel.so): log, standard settings, settings dialog and the creation of
// the physical-layer interface. The bag, buffer and interfaces have headers of their own.
#pragma once

#include <cstdint>
#include <string>

#include "afx.h"
#include "buffer.h"
#include "config_data.h"
#include "iointerface.h"
#include "wintypes.h"

#define TESSEL_API __attribute__((visibility("default")))

// Log class of driver lines: the current value of this kit variable goes with each Log call.
extern TESSEL_API uint16_t logDriver;

// One log line: "YYYY-MM-DD HH:MM:SS.mmm " then the formatted text, then a line feed (a
// trailing line feed of the text is not doubled). Written only while a log file is open.
// MSVC's "%hs" is accepted as a narrow "%s". Thread-safe.
TESSEL_API void Log(uint16_t logClass, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Opens (appends to) the log file, closing any open one first; an empty path closes the log.
// Never waits, and no later line waits either: a path that cannot be opened at once (a FIFO
// without a reader, a socket), or that is not a regular file, a character device or a pipe with
// a reader, is refused; a pipe's lines are written without waiting for its reader. A refused
// path leaves the log closed, answers FALSE, puts why into *refusal ("No such device or
// address", "Is a directory") and leaves the cause's error number in errno (0 where the kind
// of file is the cause).
TESSEL_API BOOL LogToFile(const char* path, std::string* refusal = nullptr);
TESSEL_API void LogClose();
// Path of the open log file, or null when the log is closed.
TESSEL_API const char* LogGetFilename();

TESSEL_API const char* IOGetKitVersionString();

// Fills a bag with the kit's standard settings. S_OK.
TESSEL_API HRESULT IOLoadStandardSettings(CConfigData& bag);

// The settings dialog: the kit's tab, then the pages of the list (CPropertyPage pointers).
// 1 when accepted, -1 when cancelled or when no dialog can be shown (its module, and Qt with
// it, is loaded on the first call; without it the answer is -1 with a log line).
TESSEL_API int32_t IOConfigDialog(CConfigData& bag, HWND parent, const char* title,
                                  CPtrList* pages);

// Loads the settings dialog's module, and Qt with it, before pages are made for the dialog.
// FALSE, with a log line, when it cannot be loaded.
TESSEL_API BOOL IOLoadConfigDialog();
// Loads a module (a shared library in the kit runtime's own folder, by file name). Modules stay
// loaded until the process ends; loading one again answers the same handle. Null, with a log
// line naming the file and the cause, when it cannot be loaded.
TESSEL_API void* IOLoadModule(const char* fileName);
// An entry of a loaded module by its C name; null, with a log line, when it has none.
TESSEL_API void* IOGetModuleEntry(void* module, const char* name);

// Creates the interface named by "IO.Type". On success *out holds one reference and the result
// is not negative; an unknown type or an invalid setting gives a negative code, a log line
// naming the setting and a null *out. A device that cannot be reached does not fail creation:
// the interface is created unconnected and tries again later.
TESSEL_API HRESULT IOCreateIOInterface2(CConfigData& bag, IIOHost* host, IIOInterface** out);
// Reads the settings as IOCreateIOInterface2 does, creating nothing and writing no log line:
// S_OK when it would create the interface. Otherwise a negative code, *setting names the
// setting it refuses (empty when none can be named) and *why is the line it would log
// (`Ethernet: invalid setting "IO.TimeoutMs" = 0 (expected a whole number from 1 to 3600000)`).
// Either pointer may be null.
TESSEL_API HRESULT IOCheckInterfaceSettings(CConfigData& bag, std::string* setting,
                                            std::string* why);
