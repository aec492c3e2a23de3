// Helpers shared by the driver's tests: settings records, log capture, a fake interface type,
// and a loader that opens the built driver library as a host does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "iointerface.h"
#include "iorequest.h"
#include "ostrel.h"

namespace test {

// True in a build under AddressSanitizer or ThreadSanitizer: their shadow memory and
// quarantine grow on their own, and every call is slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

using SettingValue = std::variant<int32_t, double, std::string>;
using Settings = std::vector<std::pair<std::string, SettingValue>>;

// A new settings record value (array of [name, value] pairs); the caller releases it.
HVALUE MakeRecord(const Settings& settings);
// The record's pairs in order; texts, integers and doubles as they are.
Settings ReadRecord(HVALUE record);
// The value of name in a record, if present (names compared case-insensitively).
const SettingValue* FindSetting(const Settings& settings, const std::string& name);

// A fresh temporary folder, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

std::string ReadFile(const std::string& path);
// Log lines of a log file, without their "YYYY-MM-DD HH:MM:SS.mmm " prefix.
std::vector<std::string> ReadLogLines(const std::string& path);

// A request block of the current layout.
IORequest MakeRequest(uint16_t operation, uint16_t n1, uint16_t n2, int16_t n3 = 0, uint16_t n4 = 0,
                      uint16_t size = 1, uint16_t count = 1, HVALUE hValue = 0,
                      HVALUE hMessage = 0);

// Value helpers.
std::string GetText(HVALUE h); // "" when not a text
double GetNumber(HVALUE h);    // NaN when not a number

// One message of the driver's queue as the read-messages request delivers it.
struct QueuedMessage {
    int32_t what = 0, type = 0, err = 0;
    std::string text;
    bool operator==(const QueuedMessage&) const = default;
};
void PrintTo(const QueuedMessage& m, std::ostream* os);
// The messages an array value holds, oldest first, as the read-messages request leaves them.
std::vector<QueuedMessage> MessagesIn(HVALUE array);
// The request that reads and empties the message queue.
IORequest ReadMessagesRequest();

// The fake interface type "Fake": a printer that takes every byte into memory. Its behaviour
// is set through FakeInterfaceControl before the driver creates it.
struct FakeInterfaceControl {
    std::mutex mutex;
    std::string sent; // every byte of every successful send
    int sends = 0;    // Transact calls with a send buffer
    int32_t state = IO_STATE_CONNECTED;
    HRESULT createResult = S_OK; // a negative value fails creation
    HRESULT sendResult = S_OK;   // a negative value fails each send (nothing is taken)
    std::string reply;           // answered to a Transact with a reply buffer
    int created = 0;
    int closed = 0;
    int released = 0;                              // interfaces whose last reference went
    IIOHost* host = nullptr;                       // the host of the last interface created
    std::vector<std::pair<int, int>> specialReads; // (N3, N4) of ReadSpecialTag calls

    void Reset();
};
FakeInterfaceControl& Fake();
// Registers "Fake" with the kit; idempotent.
void RegisterFakeInterface();

} // namespace test
