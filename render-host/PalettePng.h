// PalettePng.h: decoding PNG artwork to RGBA and writing 8-bit palette PNG
// files, the two picture formats of the soft keyboard.
#ifndef RENDER_HOST_PALETTEPNG_H
#define RENDER_HOST_PALETTEPNG_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A decoded picture: width x height pixels, four bytes each (R, G, B, A),
// row by row from the top.
struct RgbaPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<unsigned char> rgba;
};

// DecodePng decodes the PNG file (data, size) of any colour type into
// *picture. Returns false, leaving *picture empty, when the bytes are no
// PNG file, are damaged or would decode to more than 64 MiB.
[[nodiscard]] bool DecodePng(const unsigned char* data, size_t size, RgbaPicture* picture);

// A decoded 8-bit palette picture: width x height palette indices, row by
// row from the top, and the palette (0xRRGGBB per entry).
struct IndexedPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<unsigned char> indices;
  std::vector<uint32_t> palette;
};

// DecodePalettePng decodes the PNG file (data, size) into *picture when it
// is an 8-bit palette picture without transparency, and every index is
// within the palette. Returns false, leaving *picture empty, for any other
// file (DecodePng reads those) and on the failures of DecodePng. With
// checksums false the CRC and Adler-32 checksums are not checked: for
// pictures built into the program, whose bytes cannot have been damaged on
// the way.
[[nodiscard]] bool DecodePalettePng(const unsigned char* data, size_t size, IndexedPicture* picture,
                                    bool checksums = true);

// PalettePngWriter writes 8-bit palette PNG files: signature, IHDR, PLTE,
// one IDAT and IEND, no ancillary chunk. Its buffers are kept from one
// picture to the next, so a writer is used by one thread at a time.
class PalettePngWriter {
 public:
  PalettePngWriter();
  ~PalettePngWriter();
  PalettePngWriter(const PalettePngWriter&) = delete;
  PalettePngWriter& operator=(const PalettePngWriter&) = delete;

  // Write writes the picture of width x height palette indices (row by
  // row, stride bytes from one row to the next) with the palette of colours
  // entries (0xRRGGBB each) to *png, replacing its contents. Every index
  // must be below colours (1 to 256). Returns false, with *png empty, when
  // an argument is out of range.
  [[nodiscard]] bool Write(const unsigned char* indices, uint32_t width, uint32_t height,
                           size_t stride, const uint32_t* palette, size_t colours,
                           std::string* png);

  // Canvas returns the writer's own buffer for a picture of width x height
  // (each 1 to 16384): height rows of 1 + width bytes, each row's first byte
  // reserved, so that a caller can draw the indices in place (row y, column
  // x at 1 + (1 + width) * y + x) and call WriteCanvas without a copy. The
  // buffer stays valid until the next Canvas or Write; its bytes are those
  // of the last picture. Returns null for a size out of range.
  [[nodiscard]] unsigned char* Canvas(uint32_t width, uint32_t height);

  // WriteCanvas is Write for the picture drawn in the buffer of the last
  // Canvas call, of the same width and height. cell, when not 0, is the
  // width in pixels of a grid of equal cells that the picture repeats along
  // its rows (a keyboard's key pitch): the compressor then also looks one
  // cell back. The pixels written are the same either way.
  [[nodiscard]] bool WriteCanvas(uint32_t width, uint32_t height, const uint32_t* palette,
                                 size_t colours, std::string* png, uint32_t cell = 0);

 private:
  std::vector<unsigned char> rows_;  // the scanlines of the last picture
  // Its compressed stream; not zeroed, so only the pages written are touched.
  std::unique_ptr<unsigned char[]> stream_;
  size_t streamSize_ = 0;
};

#endif  // RENDER_HOST_PALETTEPNG_H
