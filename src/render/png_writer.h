// A label as a PNG file at one bit a dot (palette white, black; its density in pHYs), written
// from the label's rows in one pass: each row packed, filtered and put into the deflate stream
// as it is read, no image of the file's format made in between.
#pragma once

#include <QImage>
#include <cstddef>
#include <memory>

namespace zplrender {

class PngWriter {
  public:
    PngWriter();
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // label: Format_Grayscale8, a dot below 128 black. The file is held until the next Write
    // (its buffer is kept for the next label). False for an empty image or another format, and
    // when the memory runs out.
    bool Write(const QImage& label);
    const unsigned char* Data() const;
    size_t Size() const;
    // The file's IDAT data, held with it: the zlib stream of the rows, each row's bytes after
    // its PNG filter type (as a PDF image with the PNG predictors holds them).
    const unsigned char* Stream() const;
    size_t StreamSize() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A row of dots (a dot below 128 black) at one bit each, black 1, the first dot in the top bit,
// the unused bits of the last byte 0; out holds (width + 7) / 8 bytes, rounded up to 8.
// Returns whether any dot is black.
bool PackRow(const unsigned char* dots, int width, unsigned char* out);

} // namespace zplrender
