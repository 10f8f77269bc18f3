// PalettePng.cpp: PNG decoding with libspng, palette PNG writing with zlib.
#include "render-host/PalettePng.h"

#include <cstring>
#include <memory>

#include <spng.h>
#include <zlib.h>  // crc32

#include "render-host/Deflate.h"

namespace {

// 64 MiB of decoded pixels: a 4096 by 4096 RGBA picture takes exactly this much and still passes,
// since only larger sizes are refused.
constexpr size_t kMaxDecodedBytes = size_t{64} << 20;

struct SpngDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// PNG stores integers most significant byte first: 320 (0x140) becomes 00 00 01 40.
void putBe32(std::string* out, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
  out->append(bytes, 4);
}

// Appends a chunk whose type and data were already appended at `start`
// (type first), with its length before and its CRC after.
void closeChunk(std::string* out, size_t start) {
  // Taken before the CRC is appended, which would enlarge the string. The 4 is the type, which the
  // length field does not count.
  const size_t dataLength = out->size() - start - 4;
  // The CRC covers type and data but not the length, so it can be computed while the length is
  // still a placeholder.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out->data() + start),
                    static_cast<uInt>(out->size() - start));
  putBe32(out, static_cast<uint32_t>(crc));
  const uint32_t n = static_cast<uint32_t>(dataLength);
  const unsigned char len[4] = {static_cast<unsigned char>(n >> 24),
                                static_cast<unsigned char>(n >> 16),
                                static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
  std::memcpy(&(*out)[start - 4], len, 4);
}

// Starts a chunk of the given type: room for its length, then the type.
size_t openChunk(std::string* out, const char* type) {
  // Returns an offset rather than a pointer, because later appends may move the string's storage.
  // closeChunk fills in these four bytes.
  out->append(4, '\0');
  const size_t start = out->size();
  out->append(type, 4);
  return start;
}

}  // namespace

// On failure the picture stays empty, because its fields are set only after the whole decode
// succeeds.
bool DecodePng(const unsigned char* data, size_t size, RgbaPicture* picture) {
  *picture = RgbaPicture();
  if (data == nullptr || size == 0) return false;
  std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(0));
  if (!ctx) return false;
  size_t bytes = 0;
  spng_ihdr ihdr{};
  // Both sides are limited to 16384 and the decoded size is checked before the pixel buffer is
  // allocated, so a small file cannot demand a huge one.
  if (spng_set_image_limits(ctx.get(), 1u << 14, 1u << 14) != 0 ||
      spng_set_png_buffer(ctx.get(), data, size) != 0 || spng_get_ihdr(ctx.get(), &ihdr) != 0 ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &bytes) != 0 || bytes > kMaxDecodedBytes) {
    return false;
  }
  std::vector<unsigned char> rgba(bytes);
  if (spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
    return false;
  picture->width = ihdr.width;
  picture->height = ihdr.height;
  picture->rgba = std::move(rgba);
  return true;
}

// Accepts only 8-bit indexed pictures that are fully opaque; others return false with an empty
// picture. With checksums false, CRC and Adler-32 mismatches do not stop the decode, but the
// limits and index checks still apply.
bool DecodePalettePng(const unsigned char* data, size_t size, IndexedPicture* picture,
                      bool checksums) {
  *picture = IndexedPicture();
  if (data == nullptr || size == 0) return false;
  std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(checksums ? 0 : SPNG_CTX_IGNORE_ADLER32));
  if (!ctx || (!checksums && spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE) != 0))
    return false;
  size_t bytes = 0;
  spng_ihdr ihdr{};
  spng_plte plte{};
  spng_trns trns{};
  // SPNG_FMT_PNG keeps the file's own sample format, so the output must be one byte per pixel: 100
  // by 50 gives 5000 bytes.
  if (spng_set_image_limits(ctx.get(), 1u << 14, 1u << 14) != 0 ||
      spng_set_png_buffer(ctx.get(), data, size) != 0 || spng_get_ihdr(ctx.get(), &ihdr) != 0 ||
      ihdr.color_type != SPNG_COLOR_TYPE_INDEXED || ihdr.bit_depth != 8 ||
      spng_get_plte(ctx.get(), &plte) != 0 ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &bytes) != 0 || bytes > kMaxDecodedBytes ||
      bytes != size_t{ihdr.width} * ihdr.height) {
    return false;
  }
  std::vector<unsigned char> indices(bytes);
  if (spng_decode_image(ctx.get(), indices.data(), indices.size(), SPNG_FMT_PNG, 0) != 0)
    return false;
  // A transparency chunk is read after the image; any entry below 255 makes
  // the picture one for DecodePng.
  if (spng_get_trns(ctx.get(), &trns) == 0) {
    // The chunk may list fewer entries than the palette; PNG treats the remaining colours as
    // opaque.
    for (uint32_t i = 0; i < trns.n_type3_entries; ++i) {
      if (trns.type3_alpha[i] != 0xFF) return false;
    }
  }
  // Every index is below the palette size on success, so palette lookups stay in range: with 3
  // entries, an index of 3 is refused.
  for (unsigned char v : indices) {
    if (v >= plte.n_entries) return false;
  }
  picture->palette.resize(plte.n_entries);
  for (uint32_t i = 0; i < plte.n_entries; ++i) {
    // Packed as 0xRRGGBB, the layout WriteCanvas takes apart again.
    picture->palette[i] = uint32_t{plte.entries[i].red} << 16 |
                          uint32_t{plte.entries[i].green} << 8 | plte.entries[i].blue;
  }
  picture->width = ihdr.width;
  picture->height = ihdr.height;
  picture->indices = std::move(indices);
  return true;
}

PalettePngWriter::PalettePngWriter() = default;
PalettePngWriter::~PalettePngWriter() = default;

// Returns the writer's own row buffer, to be filled before WriteCanvas. Each row starts with one
// filter byte, so pixel x of row y is at (width + 1) * y + 1 + x; 100 by 50 needs 5050 bytes. A
// later call that resizes the buffer can invalidate the pointer.
unsigned char* PalettePngWriter::Canvas(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > (1u << 14) || height > (1u << 14)) return nullptr;
  const size_t line = size_t{width} + 1;
  if (rows_.size() != line * height) rows_.resize(line * height);
  return rows_.data();
}

// stride is the distance between source rows and may exceed width; the extra bytes are not copied.
bool PalettePngWriter::Write(const unsigned char* indices, uint32_t width, uint32_t height,
                             size_t stride, const uint32_t* palette, size_t colours,
                             std::string* png) {
  png->clear();
  if (indices == nullptr || stride < width) return false;
  unsigned char* canvas = Canvas(width, height);
  if (canvas == nullptr) return false;
  const size_t line = size_t{width} + 1;
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(canvas + line * y + 1, indices + stride * y, width);
  return WriteCanvas(width, height, palette, colours, png);
}

bool PalettePngWriter::WriteCanvas(uint32_t width, uint32_t height, const uint32_t* palette,
                                   size_t colours, std::string* png, uint32_t cell) {
  png->clear();
  const size_t line = size_t{width} + 1;
  if (palette == nullptr || width == 0 || height == 0 || rows_.size() != line * height ||
      colours == 0 || colours > 256) {
    return false;
  }
  // Unfiltered scanlines: the compressor finds the repeats of the row above
  // (and one cell back) itself.
  for (uint32_t y = 0; y < height; ++y) rows_[line * y] = 0;

  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png->reserve(8 + 25 + 12 + 3 * colours + 12 + DeflateBound(rows_.size()) + 12);
  png->append(reinterpret_cast<const char*>(kSignature), sizeof(kSignature));
  size_t chunk = openChunk(png, "IHDR");
  putBe32(png, width);
  putBe32(png, height);
  png->append("\x08\x03\x00\x00\x00",
              5);  // 8 bits, palette, deflate, adaptive filters, no interlace
  closeChunk(png, chunk);
  chunk = openChunk(png, "PLTE");
  for (size_t i = 0; i < colours; ++i) {
    const char rgb[3] = {static_cast<char>(palette[i] >> 16), static_cast<char>(palette[i] >> 8),
                         static_cast<char>(palette[i])};
    png->append(rgb, 3);
  }
  closeChunk(png, chunk);
  chunk = openChunk(png, "IDAT");
  const size_t bound = DeflateBound(rows_.size());
  if (streamSize_ < bound) {
    stream_.reset(new unsigned char[bound]);
    streamSize_ = bound;
  }
  const size_t streamLength =
      DeflateRows(rows_.data(), rows_.size(), line, stream_.get(), cell < width ? cell : 0);
  png->append(reinterpret_cast<const char*>(stream_.get()), streamLength);
  closeChunk(png, chunk);
  chunk = openChunk(png, "IEND");
  closeChunk(png, chunk);
  return true;
}
