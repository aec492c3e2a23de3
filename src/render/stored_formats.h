// Stored formats as a printer keeps them: a label that starts with ^DF is kept in memory under
// its file name and prints nothing; a label with ^XF prints the kept format with the ^FN data of
// the recall merged in. Expand turns what a printer receives into the labels it prints, in ZPL
// II without stored formats, so that whatever draws or checks a label needs to know nothing of
// them.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zplrender {

// What Take found in one label (^XA ... ^XZ).
struct StoredLabel {
    enum class Kind { Plain, Download, Directory, Recall };
    Kind kind = Kind::Plain;
    std::string file;     // Download, Recall: "R:NAME.ZPL"; Directory: the device, "R:"
    bool known = true;    // Recall: the format was in memory; Download: it was stored
    std::string expanded; // Recall: the label printed; Directory: the printer's answer
};

class FormatMemory {
  public:
    // What the memory holds at most, in bytes of formats: a download that does not fit is
    // refused, as a printer whose memory is full refuses it.
    static constexpr size_t kBytes = size_t{1} << 20;

    // Looks at one label as a printer receives it: a download is kept, a directory query
    // answered (^HW, as STX, "DIR R:", one line per format, the bytes free, ETX), a recall
    // expanded; any other label is Plain and costs one search of its bytes.
    StoredLabel Take(std::string_view label);
    // Every label of zpl as Take finds it, the expanded ones in place of their recalls, the
    // downloads and directory queries taken out; text without stored formats comes back as it
    // is. A recall of a format not held is expanded without it, with a line in notes.
    std::string Expand(std::string_view zpl, std::vector<std::string>* notes = nullptr);
    // A restart: every format is gone.
    void Forget() {
        m_formats.clear();
        m_used = 0;
    }
    size_t Count() const { return m_formats.size(); }

  private:
    std::map<std::string, std::string> m_formats; // file name -> the format's commands
    size_t m_used = 0;                            // their bytes
};

// Whether text holds ^DF, ^XF or ^HW (either case): only then is there anything to expand.
bool MentionsStoredFormats(std::string_view text);

} // namespace zplrender
