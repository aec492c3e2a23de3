// Settings files: a JSON object of property names to numbers and texts, in the record's order,
// written with two blanks of indent and a final line feed so that they read and diff well.
// An integer is written without a point and a double always with one ("1000.0"), so a value
// keeps its kind across a save and a load.
#pragma once

#include <string>
#include <string_view>

#include "settings_model.h"

namespace host {

// Throws HostError that names the file and, for malformed JSON, the line and column.
Settings ParseSettingsJson(std::string_view json, const std::string& fileName);
// A text that is not UTF-8 (8-bit bytes, as a Windows-1252 template file holds them) is written
// as {"cp1252": "its characters"} and read back byte for byte. Throws HostError for a property
// name that is not UTF-8 or a double that is not finite.
std::string SettingsToJson(const Settings& settings);

std::string ReadWholeFile(const std::string& path); // throws HostError
// The content lands in a temporary file of the same folder that is then renamed over path, so
// that path holds either the old or the new content, never part of one. The file keeps its
// permissions and, where the process may give it away, its owner; a symbolic link keeps
// pointing at its target, which is replaced. A path that names a device, a FIFO or a socket is
// opened and written in place instead. Throws HostError; the temporary file is removed on
// every failure.
void WriteFileAtomically(const std::string& path, std::string_view content);

// An exclusive lock (flock) on a settings file for one edit: load, change, save. Edits of other
// processes wait for it, and each then reads what the one before saved: the save replaces the
// file, so a lock taken on the file that was replaced is dropped and taken on the new one.
// Throws HostError when the file cannot be opened.
class SettingsLock {
  public:
    explicit SettingsLock(const std::string& path);
    ~SettingsLock();
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

  private:
    int m_fd = -1;
};

Settings LoadSettingsFile(const std::string& path);
void SaveSettingsFile(const std::string& path, const Settings& settings);

} // namespace host
