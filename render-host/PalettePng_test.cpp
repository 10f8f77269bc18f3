// PalettePng_test.cpp: the palette PNG writer and its compressor, checked by
// decoding with libspng and zlib (decoders of their own), and the PNG reader
// on damaged input.
#include "render-host/PalettePng.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "render-host/Deflate.h"

namespace {

// One picture of palette indices, described by how it is drawn.
struct PictureCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  // Size of the palette; Draw keeps every index below it, as Write demands, so it runs from 1 to
  // 256.
  size_t colours;
  int kind;  // 0 random, 1 one colour, 2 repeated rows with changes, 3 stripes
};

// Fills the pixels row by row. The generator is seeded from the size alone, so a failing case
// draws the same picture on every run: 257 x 33 seeds with 257 * 131 + 33 = 33700.
std::vector<unsigned char> Draw(const PictureCase& c) {
  std::mt19937 rng(c.width * 131 + c.height);
  std::vector<unsigned char> pixels(size_t{c.width} * c.height);
  for (uint32_t y = 0; y < c.height; ++y) {
    for (uint32_t x = 0; x < c.width; ++x) {
      unsigned char v = 0;
      switch (c.kind) {
        case 0: v = static_cast<unsigned char>(rng() % c.colours); break;
        case 1: v = static_cast<unsigned char>(c.colours - 1); break;
        case 2:
          // About one pixel in 97 takes a random index; the rest depend on the column only, in
          // runs of seven, so each row nearly repeats the one above. The rare changes break up
          // what would otherwise be one long match.
          v = (rng() % 97 == 0) ? static_cast<unsigned char>(rng() % c.colours)
                                : static_cast<unsigned char>(x / 7 % c.colours);
          break;
        // Bands 300 pixels wide whose index moves on by one per row. With 900 columns and 5
        // colours, row 0 holds 0, 1, 2 and row 4 holds 4, 0, 1.
        default: v = static_cast<unsigned char>((x / 300 + y) % c.colours); break;
      }
      pixels[size_t{c.width} * y + x] = v;
    }
  }
  return pixels;
}

// Green is 255 - i, so no two of up to 256 entries are equal and a wrong index must show as a
// wrong colour. Entry 1 is 0x25FE0B: red 37, green 254, blue 11.
std::vector<uint32_t> Palette(size_t colours) {
  std::vector<uint32_t> p(colours);
  for (size_t i = 0; i < colours; ++i)
    p[i] = static_cast<uint32_t>(0x10000 * (i * 37 % 256) + 0x100 * (255 - i) + i * 11 % 256);
  return p;
}

TEST(PalettePngTest, WrittenPicturesDecodeToTheirPixels) {
  const PictureCase kCases[] = {
      {"one pixel", 1, 1, 1, 1},
      {"random noise, all 256 colours", 257, 33, 256, 0},
      {"one colour, runs far longer than a match", 1130, 40, 3, 1},
      {"rows repeating the row above, some changes", 1130, 64, 182, 2},
      {"stripes shifting every row", 900, 20, 5, 3},
      {"the widest row taken", 16384, 3, 16, 2},
      {"narrow and tall", 2, 600, 2, 0},
  };
  PalettePngWriter writer;  // reused: each picture must not depend on the one before
  for (const PictureCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> pixels = Draw(c);
    const std::vector<uint32_t> palette = Palette(c.colours);
    std::string png;
    ASSERT_TRUE(
        writer.Write(pixels.data(), c.width, c.height, c.width, palette.data(), c.colours, &png));
    RgbaPicture decoded;
    ASSERT_TRUE(
        DecodePng(reinterpret_cast<const unsigned char*>(png.data()), png.size(), &decoded));
    ASSERT_EQ(decoded.width, c.width);
    ASSERT_EQ(decoded.height, c.height);
    // Mismatches are counted and checked once, so a broken picture gives one failure instead of
    // one per pixel.
    size_t wrong = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
      const uint32_t rgb = palette[pixels[i]];
      const unsigned char* p = &decoded.rgba[4 * i];
      const uint32_t got = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      // Alpha must be opaque throughout, because the writer emits no transparency chunk.
      if (got != rgb || p[3] != 0xFF) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    // Read as a palette picture, the indices and palette come back as given.
    IndexedPicture indexed;
    ASSERT_TRUE(
        DecodePalettePng(reinterpret_cast<const unsigned char*>(png.data()), png.size(), &indexed));
    EXPECT_EQ(indexed.indices, pixels);
    // Comparing whole vectors also checks the number of entries, which the colours above cannot
    // show: the one-colour case uses only index 2 of its 3 entries.
    EXPECT_EQ(indexed.palette, palette);
  }
}

// An 8-bit RGB PNG of w x h pixels of one colour, written by libspng.
std::string RgbPng(uint32_t w, uint32_t h) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // Makes libspng collect the file in memory, to be fetched with spng_get_png_buffer after
  // encoding.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  std::vector<unsigned char> rgb(size_t{w} * h * 3, 0x40);
  std::string png;
  // SPNG_FMT_PNG says the pixels are already laid out as the header describes, here three bytes
  // each, and the finalize flag adds the closing IEND chunk. On failure the string stays empty,
  // which the caller has to check.
  if (spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    size_t size = 0;
    int error = 0;
    void* buffer = spng_get_png_buffer(ctx, &size, &error);
    // The buffer belongs to the caller once fetched, so its bytes are copied before it is freed;
    // freeing null does nothing.
    if (buffer != nullptr) png.assign(static_cast<const char*>(buffer), size);
    free(buffer);
  }
  spng_ctx_free(ctx);
  return png;
}

TEST(PalettePngTest, OtherColourTypesAreReadAsRgbaOnly) {
  const std::string png = RgbPng(3, 2);
  ASSERT_FALSE(png.empty());
  const auto* data = reinterpret_cast<const unsigned char*>(png.data());
  IndexedPicture indexed;
  // A leftover value, to prove that a refusal resets the picture instead of leaving it as it was.
  indexed.width = 9;
  EXPECT_FALSE(DecodePalettePng(data, png.size(), &indexed));
  EXPECT_EQ(indexed.width, 0u);
  RgbaPicture rgba;
  ASSERT_TRUE(DecodePng(data, png.size(), &rgba));
  ASSERT_EQ(rgba.rgba.size(), 3u * 2u * 4u);
  EXPECT_EQ(rgba.rgba[0], 0x40);
  // The source has no alpha channel, so the decoder must supply full opacity.
  EXPECT_EQ(rgba.rgba[3], 0xFF);
}

TEST(PalettePngTest, StrideSkipsTheBytesBetweenRows) {
  // A 3 x 2 picture inside rows of 5 bytes; the two bytes past each row must
  // not show.
  const unsigned char pixels[] = {0, 1, 0, 1, 1, 1, 0, 1, 1, 1};
  const uint32_t palette[] = {0x000000, 0xFFFFFF};
  PalettePngWriter writer;
  std::string png;
  // Row 1 starts at pixels[5] and reads 1, 0, 1. Were the stride ignored it would start at
  // pixels[3] and read 1, 1, 1, turning the middle pixel white.
  ASSERT_TRUE(writer.Write(pixels, 3, 2, 5, palette, 2, &png));
  RgbaPicture decoded;
  ASSERT_TRUE(DecodePng(reinterpret_cast<const unsigned char*>(png.data()), png.size(), &decoded));
  const unsigned char kWant[] = {0, 0xFF, 0};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const unsigned char want = i < 3 ? kWant[i] : (i == 3 ? 0xFF : (i == 4 ? 0 : 0xFF));
    // Only red is compared, which is enough to tell black from white.
    EXPECT_EQ(decoded.rgba[4 * i], want);
  }
}

TEST(PalettePngTest, WriteRefusesArgumentsOutOfRange) {
  const unsigned char pixels[4] = {};
  const uint32_t palette[1] = {0};
  struct Row {
    const char* name;
    const unsigned char* pixels;
    uint32_t width, height;
    size_t stride;
    const uint32_t* palette;
    size_t colours;
  };
  // Each row breaks one argument and keeps the others valid, so no other check can cause the
  // refusal. The arrays are far smaller than the last two rows claim, so Write must refuse before
  // it reads them.
  const Row kRows[] = {
      {"no pixels", nullptr, 2, 2, 2, palette, 1},
      {"no palette", pixels, 2, 2, 2, nullptr, 1},
      {"zero width", pixels, 0, 2, 2, palette, 1},
      {"zero height", pixels, 2, 0, 2, palette, 1},
      {"stride below width", pixels, 2, 2, 1, palette, 1},
      {"no colours", pixels, 2, 2, 2, palette, 0},
      {"more than 256 colours", pixels, 2, 2, 2, palette, 257},
      {"wider than 16384", pixels, 16385, 1, 16385, palette, 1},
  };
  PalettePngWriter writer;
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    // Old contents, to show that a refused Write empties the string.
    std::string png = "old";
    EXPECT_FALSE(writer.Write(r.pixels, r.width, r.height, r.stride, r.palette, r.colours, &png));
    EXPECT_TRUE(png.empty());
  }
}

TEST(PalettePngTest, DecodeRefusesDamagedFiles) {
  const unsigned char pixels[64] = {1, 2, 3};
  const uint32_t palette[4] = {1, 2, 3, 4};
  PalettePngWriter writer;
  std::string png;
  ASSERT_TRUE(writer.Write(pixels, 8, 8, 8, palette, 4, &png));
  std::string flipped = png;
  flipped[png.size() / 2] ^= 0x40;  // inside the compressed data: a CRC mismatch
  // Nothing at all, the 8-byte signature alone, a file cut in half, one flipped bit, and text
  // without a signature.
  const std::string kCases[] = {std::string(), png.substr(0, 8), png.substr(0, png.size() / 2),
                                flipped, std::string("not a picture at all")};
  for (const std::string& bytes : kCases) {
    SCOPED_TRACE(bytes.size());
    RgbaPicture decoded;
    decoded.width = 7;
    EXPECT_FALSE(
        DecodePng(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &decoded));
    EXPECT_EQ(decoded.width, 0u);
    EXPECT_TRUE(decoded.rgba.empty());
  }
}

TEST(DeflateTest, StreamsInflateToTheirInputAndChecksumsMatchZlib) {
  std::mt19937 rng(7);
  struct Input {
    const char* name;
    std::vector<unsigned char> bytes;
    size_t line;
    size_t column = 0;
  };
  std::vector<Input> inputs;
  inputs.push_back({"empty", {}, 10});
  inputs.push_back(
      {"all 0xFF, several checksum blocks", std::vector<unsigned char>(70000, 0xFF), 1131});
  std::vector<unsigned char> noise(20011);
  for (auto& b : noise) b = static_cast<unsigned char>(rng());
  inputs.push_back({"noise", noise, 1131});
  std::vector<unsigned char> rows;
  for (int r = 0; r < 50; ++r) {
    for (int x = 0; x < 301; ++x)
      rows.push_back(static_cast<unsigned char>(x % 3 == 0 && r % 5 == 0 ? rng() : x / 50));
  }
  inputs.push_back({"rows of 301", rows, 301});
  inputs.push_back({"rows of 1 byte", rows, 1});
  inputs.push_back({"rows longer than the window", rows, 40000});
  inputs.push_back({"rows of 301 in cells of 50", rows, 301, 50});
  inputs.push_back({"cells as wide as a row", rows, 301, 301});
  inputs.push_back({"cells beyond the window", rows, 301, 40000});
  // Byte b occurs about fib(b) times, in random order: a code fitted to
  // these counts would need codes longer than deflate's 15 bits.
  std::vector<unsigned char> skewed;
  for (uint32_t b = 0, f0 = 1, f1 = 1; b < 24; ++b, f1 += f0, f0 = f1 - f0)
    skewed.insert(skewed.end(), f0, static_cast<unsigned char>(b * 7));
  std::shuffle(skewed.begin(), skewed.end(), rng);
  inputs.push_back({"skewed counts", skewed, 1131});
  inputs.push_back({"one byte value", std::vector<unsigned char>(2, 9), 1});
  for (const Input& in : inputs) {
    SCOPED_TRACE(in.name);
    std::vector<unsigned char> z(DeflateBound(in.bytes.size()));
    const size_t zLength =
        DeflateRows(in.bytes.data(), in.bytes.size(), in.line, z.data(), in.column);
    ASSERT_LE(zLength, z.size());
    std::vector<unsigned char> back(in.bytes.size() + 1);
    uLongf backLength = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(back.data(), &backLength, z.data(), static_cast<uLong>(zLength)), Z_OK);
    back.resize(backLength);
    EXPECT_EQ(back, in.bytes);
    for (size_t cut : {size_t{0}, size_t{1}, size_t{31}, size_t{33}, in.bytes.size()}) {
      if (cut > in.bytes.size()) continue;
      SCOPED_TRACE(cut);
      const uint32_t want =
          static_cast<uint32_t>(adler32(1, in.bytes.data(), static_cast<uInt>(cut)));
      EXPECT_EQ(Adler32(1, in.bytes.data(), cut), want);
    }
  }
}

}  // namespace
