// Graphics kept in the printer's memory from label to label: downloaded by ~DG/^DG (hex with
// the compression letters, or :B64:/:Z64:) and ~DY (the same bitmaps, or PNG), recalled by ^XG
// (with magnification) and ^IM, deleted by ^ID. Names are kept without their drive: a recall
// finds a graphic on whichever drive it went to.
#pragma once

#include <QImage>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zplrender {

class StoredGraphics {
  public:
    // The parameters of ~DG/^DG (name, total bytes, bytes per row, data) or of ~DY (name,
    // format, extension, total bytes, bytes per row, data), split at their delimiter.
    // Returns why nothing was stored, or an empty text.
    std::string Download(const std::vector<std::string>& params);
    std::string DownloadObject(const std::vector<std::string>& params);

    // Black dots opaque, the rest see-through; null when no graphic has the name.
    std::shared_ptr<const QImage> Find(const std::string& name) const;
    void Delete(const std::string& name);

    // "R:LOGO.GRF", "logo" and "E:LOGO.GRF" are one graphic: "LOGO.GRF".
    static std::string Key(const std::string& name, const char* defaultExtension = ".GRF");

  private:
    std::string Keep(const std::string& key, QImage image);

    std::map<std::string, std::shared_ptr<const QImage>> m_graphics;
    size_t m_bytes = 0;
};

} // namespace zplrender
