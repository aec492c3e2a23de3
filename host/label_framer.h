// The stand-in printer's reading of one input stream, as a ZPL printer reads its port: a label
// runs from ^XA to ^XZ, a ~HS anywhere (inside a label too) asks for the host status, and
// every other byte outside a label is ignored (line ends and blanks between labels silently,
// anything else counted). The stand-in does not follow ^CC/~CC: its prefixes stay ^ and ~.
//
// A label is held up to a bound of bytes from its ^XA; one that runs past it is still counted
// to its ^XZ and then reported as too long. Nothing of a label is kept once the next bytes are
// taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

class LabelFramer {
  public:
    enum class Event {
        None,    // every byte offered was taken
        Query,   // a ~HS ended here
        Ignored, // a ^XA ended a run of ignored bytes: IgnoredRun() says how many
        Label,   // a ^XZ ended a label: Label() holds its bytes
        TooLong, // a ^XZ ended a label of more than the bound: LabelBytes() says how long
    };

    explicit LabelFramer(size_t maxLabel) : m_maxLabel(maxLabel) {}

    // Takes bytes up to and including the first that makes an event, or all of them. Returns
    // how many it took.
    size_t Take(std::string_view bytes, Event& event);

    const std::string& Label() const { return m_label; }
    // Bytes from the ^XA of the label so far, or of the one that just ended (~HS inside a label
    // is not part of it).
    uint64_t LabelBytes() const { return m_labelBytes; }
    bool InLabel() const { return m_inLabel; }
    // Ignored bytes since the last Ignored event (at an Ignored event: the run it ended).
    uint64_t IgnoredRun() const { return m_ignoredRun; }
    uint64_t IgnoredTotal() const { return m_ignoredTotal; }

    // A printer that restarts: the label it was reading is gone, the counts stay.
    void Restart() {
        Forget();
        m_inLabel = false;
        m_before[0] = m_before[1] = 0;
    }

  private:
    void Forget();

    size_t m_maxLabel;
    std::string m_label;
    uint64_t m_labelBytes = 0;
    uint64_t m_ignoredRun = 0;
    uint64_t m_ignoredTotal = 0;
    bool m_inLabel = false;
    bool m_ended = false;       // the last event ended a label: forgotten next time
    bool m_runReported = false; // the last event reported the ignored run: a new one begins
    char m_before[2] = {0, 0};  // the two bytes before the next one, for ^XA, ^XZ and ~HS
};

} // namespace host
