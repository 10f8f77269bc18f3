// UserSimulation.cpp: finds the keys on the soft keyboard pictures by
// comparing picture regions with the embedded key artwork.
#include "tools/browser-shell/UserSimulation.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include <spng.h>

#include "render-host/assets/KeyArtwork.h"
#include "render-host/assets/KeyboardGrid.h"
#include "security/base/base64_codec.h"

namespace {

// Grid geometry of the pictures.
using keyboard_grid::Box;
using keyboard_grid::kCaseSwitchKey;
using keyboard_grid::kCellHeight;
using keyboard_grid::kCellWidth;
using keyboard_grid::kCloseKey;
using keyboard_grid::kConfirmKey;
using keyboard_grid::kDeleteKey;
using keyboard_grid::kKeyHeight;
using keyboard_grid::kKeyInset;
using keyboard_grid::kKeyWidth;
constexpr int kSlotCount = static_cast<int>(keyboard_grid::kSlotCount);

// The fixed keys drawn in the background, one text per row for columns 0 to
// 13; a blank is a cell without a key. Columns 1 to 10 of rows 1 to 4 are the
// shuffled slots.
constexpr const char* kFixedKeys[5] = {
    "!@#$%^&*()-+_=", "~          {}|", "`          []\\", "           ;\"'", "           .?/",
};

// Every character that has a key image of its own.
constexpr char kVariableKeys[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz:<,>";

// A region shows an image when every 8-bit sample of its pixels lies within
// this much of the image's. The artwork is composed unchanged into 8-bit
// palette pictures, so a true match differs by 0; the margin only absorbs a
// re-encoding that rounds colours. Any two different key images differ by
// far more somewhere in their labels (the closest pair, "l" and "I", by 62
// in some sample), so no key passes for another.
constexpr int kMaxSampleDifference = 2;

const char* const kPictureName[2] = {"lower-case picture", "upper-case picture"};

// Decoded pixels, 4 bytes (RGBA) per pixel, row by row.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

struct SpngDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngPtr = std::unique_ptr<spng_ctx, SpngDeleter>;

// DecodePng decodes the PNG bytes (data, size) into *image. Returns false
// when they do not decode.
bool DecodePng(const unsigned char* data, size_t size, Pixels* image) {
  if (data == nullptr || size == 0) return false;
  SpngPtr ctx(spng_ctx_new(0));
  spng_ihdr ihdr{};
  size_t bytes = 0;
  if (!ctx || spng_set_png_buffer(ctx.get(), data, size) != 0 ||
      spng_get_ihdr(ctx.get(), &ihdr) != 0) {
    return false;
  }
  if (ihdr.width == 0 || ihdr.height == 0 || ihdr.width > 10000 || ihdr.height > 10000 ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &bytes) != 0) {
    return false;
  }
  image->width = static_cast<int>(ihdr.width);
  image->height = static_cast<int>(ihdr.height);
  image->rgba.assign(bytes, 0);
  return spng_decode_image(ctx.get(), image->rgba.data(), bytes, SPNG_FMT_RGBA8,
                           SPNG_DECODE_TRNS) == 0;
}

// Shows tells whether the box of picture shows the region of image whose
// top-left corner is (ix, iy) and whose size is the box's. Both regions must
// lie inside their images.
bool Shows(const Pixels& picture, const Box& box, const Pixels& image, int ix, int iy) {
  const size_t row_bytes = static_cast<size_t>(box.w) * 4;
  for (int r = 0; r < box.h; ++r) {
    const unsigned char* a =
        &picture.rgba[(static_cast<size_t>(box.y + r) * picture.width + box.x) * 4];
    const unsigned char* b = &image.rgba[(static_cast<size_t>(iy + r) * image.width + ix) * 4];
    for (size_t k = 0; k < row_bytes; ++k) {
      const int d = static_cast<int>(a[k]) - static_cast<int>(b[k]);
      if (d > kMaxSampleDifference || d < -kMaxSampleDifference) return false;
    }
  }
  return true;
}

// ShowsBackground tells whether the box of picture shows the background
// there.
bool ShowsBackground(const Pixels& picture, const Box& box, const Pixels& background) {
  return Shows(picture, box, background, box.x, box.y);
}

// The artwork, decoded once per process.
struct Artwork {
  bool ok = false;
  Pixels background;
  Pixels overlay;
  std::vector<std::pair<char, Pixels>> keys;
};

bool DecodeFile(const KeyArtworkFile* file, int width, int height, Pixels* image) {
  return file != nullptr && DecodePng(file->data, file->size, image) && image->width == width &&
         image->height == height;
}

const Artwork& GetArtwork() {
  static const Artwork* artwork = [] {
    auto* a = new Artwork;  // lives as long as the process
    a->ok = DecodeFile(KeyArtworkFind(kKeyArtworkBackground), UserSimulation::kPictureWidth,
                       UserSimulation::kPictureHeight, &a->background) &&
            DecodeFile(KeyArtworkFind(kKeyArtworkCaseOverlay), kCaseSwitchKey.w, kCaseSwitchKey.h,
                       &a->overlay);
    for (const char* c = kVariableKeys; a->ok && *c != '\0'; ++c) {
      Pixels key;
      a->ok = DecodeFile(KeyArtworkForKey(*c), kKeyWidth, kKeyHeight, &key);
      a->keys.emplace_back(*c, std::move(key));
    }
    return a;
  }();
  return *artwork;
}

// DecodeBase64 decodes standard base64 with "=" padding (no line breaks)
// into *out. Returns false on any other text.
bool DecodeBase64(const std::string& text, std::vector<unsigned char>* out) {
  if (text.empty() || text.size() > (1u << 30)) return false;
  out->assign(Base64DecodedCapacity(text.size()), 0);
  size_t n = 0;
  if (Base64Decode(text.data(), text.size(), out->data(), &n, kBase64Plain) != kBase64Ok) {
    return false;
  }
  out->resize(n);
  return true;
}

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

std::string Quoted(char c) { return std::string("'") + c + "'"; }

std::string Cell(int row, int column) {
  return "row " + std::to_string(row) + ", column " + std::to_string(column);
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes,
               std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    SetError(error, "cannot write " + path + ": " + std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    SetError(error, "cannot write " + path);
    return false;
  }
  return true;
}

// --- Reading a keyboard picture off the screen ---------------------------
//
// A picture shown at another size is compared with the artwork drawn at that
// size through one of two filters: every screen pixel the artwork's mean
// colour over the box of the picture it covers (exact for fractional boxes,
// from a summed-area table interpolated bilinearly), or the way a browser
// usually draws a scaled picture, the mipmap level of the picture just
// above the size shown, read bilinearly at the pixel's centre. The fixed
// parts of the background tell which of the two the screen used. Small
// pictures hang on that: shown at 600 pixels, i and l differ in a few
// pixels only, which a box mean blurs the wrong way. Neither is exact, so
// the comparisons take the best match rather than an exact one.

// Summed-area table of an image's RGB: sum(x, y) covers [0, x) x [0, y).
struct AreaTable {
  int width = 0;
  int height = 0;
  std::vector<double> sums;  // (width + 1) x (height + 1) x 3

  explicit AreaTable(const Pixels& image) : width(image.width), height(image.height) {
    sums.assign(static_cast<size_t>(width + 1) * (height + 1) * 3, 0.0);
    for (int y = 0; y < height; ++y) {
      double row[3] = {0, 0, 0};
      for (int x = 0; x < width; ++x) {
        const unsigned char* p = &image.rgba[(static_cast<size_t>(y) * width + x) * 4];
        for (int c = 0; c < 3; ++c) {
          row[c] += p[c];
          At(x + 1, y + 1)[c] = At(x + 1, y)[c] + row[c];
        }
      }
    }
  }
  double* At(int x, int y) { return &sums[(static_cast<size_t>(y) * (width + 1) + x) * 3]; }
  const double* At(int x, int y) const {
    return &sums[(static_cast<size_t>(y) * (width + 1) + x) * 3];
  }

  // Sum sets out[0..2] to the integral over [0, x) x [0, y), x and y real.
  void Sum(double x, double y, double out[3]) const {
    x = std::clamp(x, 0.0, static_cast<double>(width));
    y = std::clamp(y, 0.0, static_cast<double>(height));
    const int x0 = std::min(static_cast<int>(x), width - 1);
    const int y0 = std::min(static_cast<int>(y), height - 1);
    const double fx = x - x0;
    const double fy = y - y0;
    const double* a = At(x0, y0);
    const double* b = At(x0 + 1, y0);
    const double* c = At(x0, y0 + 1);
    const double* d = At(x0 + 1, y0 + 1);
    for (int k = 0; k < 3; ++k) {
      out[k] =
          a[k] * (1 - fx) * (1 - fy) + b[k] * fx * (1 - fy) + c[k] * (1 - fx) * fy + d[k] * fx * fy;
    }
  }

  // Mean sets out[0..2] to the mean colour over [x0, x1) x [y0, y1).
  void Mean(double x0, double y0, double x1, double y1, double out[3]) const {
    double a[3], b[3], c[3], d[3];
    Sum(x0, y0, a);
    Sum(x1, y0, b);
    Sum(x0, y1, c);
    Sum(x1, y1, d);
    const double area = std::max((x1 - x0) * (y1 - y0), 1e-9);
    for (int k = 0; k < 3; ++k) out[k] = (d[k] - b[k] - c[k] + a[k]) / area;
  }
};

// Mipmaps of an image's RGB: level 0 is the image, each further level
// halves it by averaging blocks of 2 x 2 pixels. Sample reads a level
// bilinearly, as a browser reads a picture it scales with a mipmap.
struct Mipmaps {
  struct Level {
    int width = 0;
    int height = 0;
    std::vector<double> rgb;
    const double* At(int x, int y) const {
      x = std::clamp(x, 0, width - 1);
      y = std::clamp(y, 0, height - 1);
      return &rgb[(static_cast<size_t>(y) * width + x) * 3];
    }
  };
  std::vector<Level> levels;

  explicit Mipmaps(const Pixels& image) {
    Level base;
    base.width = image.width;
    base.height = image.height;
    base.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i) {
      for (size_t k = 0; k < 3; ++k) base.rgb[i * 3 + k] = image.rgba[i * 4 + k];
    }
    levels.push_back(std::move(base));
    while (levels.size() < 4 && levels.back().width > 1 && levels.back().height > 1) {
      const Level& up = levels.back();
      Level down;
      down.width = up.width / 2;
      down.height = up.height / 2;
      down.rgb.resize(static_cast<size_t>(down.width) * down.height * 3);
      for (int y = 0; y < down.height; ++y) {
        for (int x = 0; x < down.width; ++x) {
          for (int k = 0; k < 3; ++k) {
            down.rgb[(static_cast<size_t>(y) * down.width + x) * 3 + k] =
                (up.At(2 * x, 2 * y)[k] + up.At(2 * x + 1, 2 * y)[k] + up.At(2 * x, 2 * y + 1)[k] +
                 up.At(2 * x + 1, 2 * y + 1)[k]) /
                4;
          }
        }
      }
      levels.push_back(std::move(down));
    }
  }

  // Sample sets out[0..2] to the colour of level at image point (u, v),
  // given in pixels of level 0.
  void Sample(int level, double u, double v, double out[3]) const {
    const Level& l = levels[static_cast<size_t>(level)];
    const double f = 1.0 / static_cast<double>(1 << level);
    const double x = u * f - 0.5;
    const double y = v * f - 0.5;
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0;
    const double fy = y - y0;
    const double* a = l.At(x0, y0);
    const double* b = l.At(x0 + 1, y0);
    const double* c = l.At(x0, y0 + 1);
    const double* d = l.At(x0 + 1, y0 + 1);
    for (int k = 0; k < 3; ++k) {
      out[k] =
          a[k] * (1 - fx) * (1 - fy) + b[k] * fx * (1 - fy) + c[k] * (1 - fx) * fy + d[k] * fx * fy;
    }
  }
};

// How the screen shows a picture at another size. Area: every screen pixel
// the mean of the picture over its box. Sampled: the picture's mipmap level
// nearest to the scale read bilinearly at the pixel's centre, as a browser
// draws a scaled picture with its usual filter.
enum class Filter { kArea, kSampled };

int MipLevel(double scale) {
  if (scale >= 1) return 0;
  return std::clamp(static_cast<int>(std::floor(std::log2(1 / scale) + 1e-9)), 0, 3);
}

// An artwork image with what both filters need.
struct ArtImage {
  AreaTable area;
  Mipmaps mips;
  explicit ArtImage(const Pixels& image) : area(image), mips(image) {}
  // Colour sets out[0..2] to what the screen pixel whose box in image
  // pixels is [x0, x1) x [y0, y1) shows through filter at scale.
  void Colour(Filter filter, double scale, double x0, double y0, double x1, double y1,
              double out[3]) const {
    if (filter == Filter::kArea) {
      area.Mean(x0, y0, x1, y1, out);
    } else {
      mips.Sample(MipLevel(scale), (x0 + x1) / 2, (y0 + y1) / 2, out);
    }
  }
};

// The screen image handed to ReadScreen.
struct Screen {
  const unsigned char* rgba;
  int width;
  int height;
  const unsigned char* At(int x, int y) const {
    return &rgba[(static_cast<size_t>(y) * width + x) * 4];
  }
};

// Where a picture stands on the screen.
struct Placement {
  double left;
  double top;
  double scale;
};

// Difference is the mean absolute difference per sample between the screen
// and the artwork image (its table) drawn with its top-left corner at picture
// pixel (ix, iy), over the picture box, sampled every step screen pixels.
// Screen pixels that the box covers only in part are left out. Returns a
// large number when the box leaves the screen.
double Difference(const Screen& screen, const Placement& at, const ArtImage& image, int ix, int iy,
                  const Box& box, int step, Filter filter = Filter::kArea) {
  const double s = at.scale;
  const int x0 = static_cast<int>(std::ceil(at.left + box.x * s));
  const int y0 = static_cast<int>(std::ceil(at.top + box.y * s));
  const int x1 = static_cast<int>(std::floor(at.left + (box.x + box.w) * s));
  const int y1 = static_cast<int>(std::floor(at.top + (box.y + box.h) * s));
  if (x0 < 0 || y0 < 0 || x1 > screen.width || y1 > screen.height || x1 <= x0 || y1 <= y0)
    return 1e9;
  double total = 0;
  long samples = 0;
  for (int y = y0; y < y1; y += step) {
    const double py0 = (y - at.top) / s - iy;
    const double py1 = (y + 1 - at.top) / s - iy;
    for (int x = x0; x < x1; x += step) {
      const double px0 = (x - at.left) / s - ix;
      const double px1 = (x + 1 - at.left) / s - ix;
      double want[3];
      image.Colour(filter, s, px0, py0, px1, py1, want);
      const unsigned char* got = screen.At(x, y);
      for (int k = 0; k < 3; ++k) total += std::fabs(want[k] - got[k]);
      samples += 3;
    }
  }
  return samples == 0 ? 1e9 : total / static_cast<double>(samples);
}

// Cells: the picture box cut into a grid of cells about two screen pixels
// wide, and the mean colour of each cell, on the screen (Seen) or in the
// artwork (Drawn). Means over cells do not depend on how the engine
// filtered the picture to the size it shows, as single pixels do when it is
// shown smaller than its own size.
struct Cells {
  struct Cell {
    int x0, y0, x1, y1;  // screen pixels whose centres the cell holds
  };
  std::vector<Cell> cells;
  bool on_screen = true;
};

Cells CellsOf(const Screen& screen, const Placement& at, const Box& box) {
  Cells out;
  const double s = at.scale;
  const double side = std::max(1.0, 2.0 / s);  // picture pixels per cell side
  const int columns = std::max(1, static_cast<int>(box.w / side));
  const int rows = std::max(1, static_cast<int>(box.h / side));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const double px0 = box.x + box.w * c / static_cast<double>(columns);
      const double px1 = box.x + box.w * (c + 1) / static_cast<double>(columns);
      const double py0 = box.y + box.h * r / static_cast<double>(rows);
      const double py1 = box.y + box.h * (r + 1) / static_cast<double>(rows);
      Cells::Cell cell{static_cast<int>(std::ceil(at.left + px0 * s - 0.5)),
                       static_cast<int>(std::ceil(at.top + py0 * s - 0.5)),
                       static_cast<int>(std::ceil(at.left + px1 * s - 0.5)),
                       static_cast<int>(std::ceil(at.top + py1 * s - 0.5))};
      if (cell.x0 < 0 || cell.y0 < 0 || cell.x1 > screen.width || cell.y1 > screen.height) {
        out.on_screen = false;
        return out;
      }
      if (cell.x1 > cell.x0 && cell.y1 > cell.y0) out.cells.push_back(cell);
    }
  }
  return out;
}

// Seen gives the mean colours of the cells on the screen, three per cell.
std::vector<double> Seen(const Screen& screen, const Cells& cells) {
  std::vector<double> out;
  out.reserve(cells.cells.size() * 3);
  for (const Cells::Cell& cell : cells.cells) {
    double sum[3] = {0, 0, 0};
    for (int y = cell.y0; y < cell.y1; ++y) {
      for (int x = cell.x0; x < cell.x1; ++x) {
        const unsigned char* p = screen.At(x, y);
        for (int k = 0; k < 3; ++k) sum[k] += p[k];
      }
    }
    const double n = static_cast<double>(cell.x1 - cell.x0) * (cell.y1 - cell.y0);
    for (const double v : sum) out.push_back(v / n);
  }
  return out;
}

// Drawn gives the mean colours of the cells in the artwork image drawn with
// its top-left corner at picture pixel (ix, iy): over the picture area the
// cell's screen pixels show.
std::vector<double> Drawn(const Placement& at, const Cells& cells, const ArtImage& image, int ix,
                          int iy, Filter filter) {
  std::vector<double> out;
  out.reserve(cells.cells.size() * 3);
  const double s = at.scale;
  for (const Cells::Cell& cell : cells.cells) {
    double want[3] = {0, 0, 0};
    if (filter == Filter::kArea) {
      image.area.Mean((cell.x0 - at.left) / s - ix, (cell.y0 - at.top) / s - iy,
                      (cell.x1 - at.left) / s - ix, (cell.y1 - at.top) / s - iy, want);
    } else {
      // The mean of what each screen pixel of the cell shows.
      for (int y = cell.y0; y < cell.y1; ++y) {
        for (int x = cell.x0; x < cell.x1; ++x) {
          double got[3];
          image.Colour(filter, s, (x - at.left) / s - ix, (y - at.top) / s - iy,
                       (x + 1 - at.left) / s - ix, (y + 1 - at.top) / s - iy, got);
          for (int k = 0; k < 3; ++k) want[k] += got[k];
        }
      }
      const double n = static_cast<double>(cell.x1 - cell.x0) * (cell.y1 - cell.y0);
      for (double& v : want) v /= n;
    }
    out.insert(out.end(), want, want + 3);
  }
  return out;
}

// Distance is the root mean square difference of two lists of cell colours,
// each difference weighted by weight (all 1 when weight is null).
double Distance(const std::vector<double>& a, const std::vector<double>& b,
                const std::vector<double>* weight = nullptr) {
  double total = 0, weights = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double w = weight != nullptr ? (*weight)[i] : 1.0;
    total += w * (a[i] - b[i]) * (a[i] - b[i]);
    weights += w;
  }
  return weights == 0 ? 1e9 : std::sqrt(total / weights);
}

// The tables of the artwork, made once per process.
struct ArtworkTables {
  bool ok = false;
  std::unique_ptr<ArtImage> background;
  std::unique_ptr<ArtImage> overlay;
  std::map<char, std::unique_ptr<ArtImage>> keys;
  // The background's band: its most colourful row that is one colour from
  // edge to edge, the rows of that colour from there down, and the colour.
  int band_row = -1;
  int band_rows = 0;
  int band_colour[3] = {0, 0, 0};
};

const ArtworkTables& GetArtworkTables() {
  static const ArtworkTables* tables = [] {
    auto* t = new ArtworkTables;  // lives as long as the process
    const Artwork& artwork = GetArtwork();
    if (!artwork.ok) return t;
    t->background = std::make_unique<ArtImage>(artwork.background);
    t->overlay = std::make_unique<ArtImage>(artwork.overlay);
    for (const auto& key : artwork.keys)
      t->keys[key.first] = std::make_unique<ArtImage>(key.second);
    const Pixels& bg = artwork.background;
    int best_saturation = 40;
    for (int y = 0; y < bg.height; ++y) {
      const unsigned char* first = &bg.rgba[static_cast<size_t>(y) * bg.width * 4];
      bool uniform = true;
      for (int x = 1; x < bg.width && uniform; ++x) {
        const unsigned char* p = first + static_cast<size_t>(x) * 4;
        uniform = p[0] == first[0] && p[1] == first[1] && p[2] == first[2];
      }
      const int saturation =
          std::max({first[0], first[1], first[2]}) - std::min({first[0], first[1], first[2]});
      if (uniform && saturation > best_saturation) {
        best_saturation = saturation;
        t->band_row = y;
        for (int k = 0; k < 3; ++k) t->band_colour[k] = first[k];
      }
    }
    if (t->band_row >= 0) {
      const unsigned char* band = &bg.rgba[static_cast<size_t>(t->band_row) * bg.width * 4];
      for (int y = t->band_row; y < bg.height; ++y) {
        const unsigned char* p = &bg.rgba[static_cast<size_t>(y) * bg.width * 4];
        if (p[0] != band[0] || p[1] != band[1] || p[2] != band[2]) break;
        ++t->band_rows;
      }
    }
    t->ok = t->band_row >= 0;
    return t;
  }();
  return *tables;
}

constexpr double kMinScale = 0.39;  // 440 pixels wide: its labels still read
constexpr double kMaxScale = 2.0;
// A placement is taken when the fixed parts of the background differ from
// the screen by at most this much per sample on average, and a key when it
// differs by at most kMaxKeyDifference and clearly less than any other key.
constexpr double kMaxBackgroundDifference = 14.0;
constexpr double kMaxKeyDifference = 24.0;
constexpr double kKeyMargin = 0.75;  // best <= kKeyMargin * second best
// Two close keys compared where their artwork differs: the one taken is
// nearer by at least this much.
constexpr double kPairMargin = 0.75;

// The parts of the picture that every keyboard shows the same: row 0, column
// 0 and the fixed columns with the function keys (without the case-switch
// key, which differs between the cases).
constexpr Box kFixedParts[] = {{0, 0, 1130, 60},
                               {0, 60, 70, 250},
                               {770, 60, 220, 250},
                               {990, 60, 140, 60},
                               {990, 190, 140, 120}};

double BackgroundDifference(const Screen& screen, const Placement& at, int step,
                            Filter filter = Filter::kArea) {
  const ArtworkTables& t = GetArtworkTables();
  double total = 0;
  for (const Box& box : kFixedParts)
    total += Difference(screen, at, *t.background, 0, 0, box, step, filter);
  constexpr size_t kParts = sizeof kFixedParts / sizeof kFixedParts[0];
  return total / static_cast<double>(kParts);
}

bool NearBand(const unsigned char* p, const int colour[3]) {
  return std::abs(p[0] - colour[0]) + std::abs(p[1] - colour[1]) + std::abs(p[2] - colour[2]) <= 90;
}

void Refine(const Screen& screen, Filter filter, Placement* found);

// Locate finds the placement of the keyboard picture on screen. Candidates
// come from the band (a run of its colour as wide as a picture); each is
// refined around its position and size and checked against the background.
bool Locate(const Screen& screen, Placement* found) {
  const ArtworkTables& t = GetArtworkTables();
  const int min_run = static_cast<int>(UserSimulation::kPictureWidth * kMinScale) - 2;
  const int max_run = static_cast<int>(UserSimulation::kPictureWidth * kMaxScale) + 2;
  double best = kMaxBackgroundDifference;
  bool have = false;
  std::vector<std::pair<int, int>> previous_runs;  // runs of the row above: (start, length)
  for (int y = 0; y < screen.height; ++y) {
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < screen.width;) {
      if (!NearBand(screen.At(x, y), t.band_colour)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < screen.width && NearBand(screen.At(end, y), t.band_colour)) ++end;
      if (end - x >= min_run && end - x <= max_run) runs.emplace_back(x, end - x);
      x = end;
    }
    for (const auto& run : runs) {
      // Only the first screen row of a band starts a candidate.
      bool continues = false;
      for (const auto& above : previous_runs) {
        continues = continues || (std::abs(above.first - run.first) <= 2 &&
                                  std::abs(above.second - run.second) <= 4);
      }
      if (continues) continue;
      for (int dw = -2; dw <= 2; ++dw) {
        const double scale = (run.second + dw) / static_cast<double>(UserSimulation::kPictureWidth);
        if (scale < kMinScale || scale > kMaxScale) continue;
        for (double dl = -1.0; dl <= 0.51; dl += 0.5) {
          for (double dt = -1.5; dt <= 1.01; dt += 0.5) {
            const Placement at{run.first + dl, y - t.band_row * scale + dt, scale};
            const double d = BackgroundDifference(screen, at, 3);
            if (d < best) {
              best = d;
              *found = at;
              have = true;
            }
          }
        }
      }
    }
    previous_runs = std::move(runs);
  }
  if (!have) return false;
  Refine(screen, Filter::kArea, found);
  return true;
}

// Refine moves and resizes the placement by fractions of a pixel to where the
// fixed parts of the background, drawn through filter, fit the screen best.
void Refine(const Screen& screen, Filter filter, Placement* found) {
  // On every pixel: a picture shown small has its keys only a few pixels
  // apart, where a fraction of a pixel in position or size counts.
  const int sampling = found->scale >= 1 ? 2 : 1;
  for (const double step : {0.5, 0.25, 0.125}) {
    double best = BackgroundDifference(screen, *found, sampling, filter);
    const Placement around = *found;
    for (int ds = -1; ds <= 1; ++ds) {
      for (int dl = -1; dl <= 1; ++dl) {
        for (int dt = -1; dt <= 1; ++dt) {
          const Placement at{around.left + dl * step, around.top + dt * step,
                             around.scale + ds * step / UserSimulation::kPictureWidth};
          const double d = BackgroundDifference(screen, at, sampling, filter);
          if (d < best) {
            best = d;
            *found = at;
          }
        }
      }
    }
  }
}

}  // namespace

void ScreenKeyboard::ScreenPoint(int px, int py, int* x, int* y) const {
  *x = static_cast<int>(std::lround(left + (px + 0.5) * scale - 0.5));
  *y = static_cast<int>(std::lround(top + (py + 0.5) * scale - 0.5));
}

bool ScreenKeyboard::FindKey(char c, int* x, int* y) const {
  const auto it = keys.find(c);
  if (it == keys.end()) return false;
  ScreenPoint(it->second.first, it->second.second, x, y);
  return true;
}

void ScreenKeyboard::CaseSwitchKey(int* x, int* y) const {
  ScreenPoint(kCaseSwitchKey.x + kCaseSwitchKey.w / 2, kCaseSwitchKey.y + kCaseSwitchKey.h / 2, x,
              y);
}

void ScreenKeyboard::ConfirmKey(int* x, int* y) const {
  ScreenPoint(kConfirmKey.x + kConfirmKey.w / 2, kConfirmKey.y + kConfirmKey.h / 2, x, y);
}

namespace {

// How well each key image fits one slot of the picture on the screen.
struct SlotFit {
  struct Candidate {
    double distance;
    char key;
    std::vector<double> drawn;  // the key's cells as the screen would show it
  };
  std::vector<Candidate> near;  // the closest keys, closest first
  double rest = 1e9;            // the distance of the closest key not in near
  std::vector<double> seen;     // the slot's cells on the screen
};

// How many of the closest keys of a slot are compared again shifted by up
// to a screen pixel, and kept to be told apart.
constexpr size_t kNearKeys = 6;

SlotFit FitSlot(const Screen& screen, const Placement& at, Filter filter, int slot, bool upper) {
  const ArtworkTables& t = GetArtworkTables();
  const int row = slot / 10 + 1;
  const int column = slot % 10 + 1;
  const int kx = column * kCellWidth + kKeyInset;
  const int ky = row * kCellHeight + kKeyInset;
  const Box inner{kx + 2, ky + 2, kKeyWidth - 4, kKeyHeight - 4};
  const Cells cells = CellsOf(screen, at, inner);
  SlotFit fit;
  if (!cells.on_screen) return fit;
  fit.seen = Seen(screen, cells);
  std::vector<std::pair<double, char>> all;
  for (const auto& key : t.keys) {
    const char c = key.first;
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter && ((c >= 'A' && c <= 'Z') != upper)) continue;
    all.emplace_back(Distance(fit.seen, Drawn(at, cells, *key.second, kx, ky, filter)), c);
  }
  std::sort(all.begin(), all.end());
  if (all.size() > kNearKeys) fit.rest = all[kNearKeys].first;
  if (all.size() > kNearKeys) all.resize(kNearKeys);
  // The closest again, shifted by up to a screen pixel: the best fit counts.
  for (const auto& candidate : all) {
    const ArtImage& image = *t.keys.at(candidate.second);
    SlotFit::Candidate best{1e9, candidate.second, {}};
    for (int sy = -2; sy <= 2; ++sy) {
      for (int sx = -2; sx <= 2; ++sx) {
        const Placement shifted{at.left + sx * 0.5, at.top + sy * 0.5, at.scale};
        std::vector<double> tried = Drawn(shifted, cells, image, kx, ky, filter);
        const double e = Distance(fit.seen, tried);
        if (e < best.distance) {
          best.distance = e;
          best.drawn = std::move(tried);
        }
      }
    }
    fit.near.push_back(std::move(best));
  }
  std::sort(fit.near.begin(), fit.near.end(),
            [](const SlotFit::Candidate& a, const SlotFit::Candidate& b) {
              return a.distance < b.distance;
            });
  return fit;
}

// Tell gives the key the slot shows, or '\0' when it cannot be told from
// another key not in taken: the closest key must fit, and fit clearly
// better than the next, over the whole key or where the two differ. A key
// in taken that fits better still leaves the slot untold: then the slot
// may show that key once more, and no other key is put in its place.
char Tell(const SlotFit& fit, const std::set<char>& taken) {
  const SlotFit::Candidate* best = nullptr;
  const SlotFit::Candidate* second = nullptr;
  for (const SlotFit::Candidate& c : fit.near) {
    if (taken.count(c.key) != 0) {
      if (best == nullptr) return '\0';
      continue;
    }
    if (best == nullptr) {
      best = &c;
    } else if (second == nullptr) {
      second = &c;
    }
  }
  if (best == nullptr || best->distance > kMaxKeyDifference) return '\0';
  const double next = second != nullptr ? second->distance : fit.rest;
  if (best->distance <= kKeyMargin * next) return best->key;
  if (second == nullptr) return '\0';
  // Two keys close to each other (such as i and l when the picture is
  // small): compared again only where their artwork differs.
  std::vector<double> weight(best->drawn.size());
  for (size_t i = 0; i < weight.size(); ++i) {
    weight[i] = std::fabs(best->drawn[i] - second->drawn[i]);
  }
  const double a = Distance(fit.seen, best->drawn, &weight);
  const double b = Distance(fit.seen, second->drawn, &weight);
  if (a <= kPairMargin * b) return best->key;
  if (b <= kPairMargin * a && second->distance <= kMaxKeyDifference) return second->key;
  return '\0';
}

// ReadKeys reads the case and the keys of the picture placed at on the
// screen, compared through filter.
bool ReadKeys(const Screen& screen, const Placement& at, Filter filter, ScreenKeyboard* keyboard,
              std::string* error) {
  const ArtworkTables& t = GetArtworkTables();
  ScreenKeyboard result;
  // The case: the case-switch key shows the overlay or the background.
  const double with_overlay = Difference(screen, at, *t.overlay, kCaseSwitchKey.x, kCaseSwitchKey.y,
                                         kCaseSwitchKey, 1, filter);
  const double without = Difference(screen, at, *t.background, 0, 0, kCaseSwitchKey, 1, filter);
  result.left = at.left;
  result.top = at.top;
  result.scale = at.scale;
  result.upper = with_overlay < without;
  const std::string name = kPictureName[result.upper ? 1 : 0];

  // Every slot compared with every key image of the case shown.
  std::vector<SlotFit> fits(kSlotCount);
  for (int slot = 0; slot < kSlotCount; ++slot) {
    fits[static_cast<size_t>(slot)] = FitSlot(screen, at, filter, slot, result.upper);
  }
  // A slot's key is taken when it is told apart from every other key; then
  // slots still open are told again without the keys other slots have
  // taken: every key stands on exactly one slot.
  std::vector<char> shown(kSlotCount, '\0');
  std::set<char> taken;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const char c = Tell(fits[static_cast<size_t>(slot)], taken);
    if (c == '\0') continue;
    if (!taken.insert(c).second) {
      SetError(error, "the " + name + " on the screen shows the key " + Quoted(c) + " twice");
      return false;
    }
    shown[static_cast<size_t>(slot)] = c;
  }
  for (bool more = true; more;) {
    more = false;
    for (int slot = 0; slot < kSlotCount; ++slot) {
      if (shown[static_cast<size_t>(slot)] != '\0') continue;
      const char c = Tell(fits[static_cast<size_t>(slot)], taken);
      if (c == '\0') continue;
      taken.insert(c);
      shown[static_cast<size_t>(slot)] = c;
      more = true;
    }
  }
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const int row = slot / 10 + 1;
    const int column = slot % 10 + 1;
    if (shown[static_cast<size_t>(slot)] == '\0') {
      SetError(error, "the " + name + " on the screen shows no key that can be told at " +
                          Cell(row, column));
      return false;
    }
    const int kx = column * kCellWidth + kKeyInset;
    const int ky = row * kCellHeight + kKeyInset;
    result.keys.emplace(shown[static_cast<size_t>(slot)],
                        std::make_pair(kx + kKeyWidth / 2, ky + kKeyHeight / 2));
  }
  for (int row = 0; row < 5; ++row) {
    for (int column = 0; column < 14; ++column) {
      const char c = kFixedKeys[row][column];
      if (c == ' ') continue;
      const int kx = column * kCellWidth + kKeyInset;
      const int ky = row * kCellHeight + kKeyInset;
      result.keys.emplace(c, std::make_pair(kx + kKeyWidth / 2, ky + kKeyHeight / 2));
    }
  }
  *keyboard = std::move(result);
  return true;
}

}  // namespace

bool ReadScreen(const unsigned char* rgba, int width, int height, ScreenKeyboard* keyboard,
                std::string* error) {
  const ArtworkTables& t = GetArtworkTables();
  if (!t.ok) {
    SetError(error, "the built-in key artwork does not decode");
    return false;
  }
  const Screen screen{rgba, width, height};
  Placement at{0, 0, 1};
  if (rgba == nullptr || width <= 0 || height <= 0 || !Locate(screen, &at)) {
    SetError(error, "the screen shows no keyboard picture");
    return false;
  }
  // The filter the screen used: the one under which the fixed parts of the
  // background fit it better.
  const double by_area = BackgroundDifference(screen, at, 1, Filter::kArea);
  const double by_sample = BackgroundDifference(screen, at, 1, Filter::kSampled);
  const Filter filter = by_sample < by_area ? Filter::kSampled : Filter::kArea;
  if (filter == Filter::kArea) return ReadKeys(screen, at, filter, keyboard, error);
  // Read at the placement that fits best through that filter; a reading
  // that fails there is tried again where the box means put it. Each
  // reading tells every key on its own terms.
  Placement refined = at;
  Refine(screen, filter, &refined);
  if (ReadKeys(screen, refined, filter, keyboard, error)) return true;
  std::string first;
  if (error != nullptr) first = *error;
  if (ReadKeys(screen, at, filter, keyboard, nullptr)) return true;
  SetError(error, first);
  return false;
}

const char* KeyClickType(const KeyClick& click) { return click.upper ? "upper" : "lower"; }

void UserSimulation::Forget() {
  loaded_ = false;
  kbdid_ = 0;
  keys_[0].clear();
  keys_[1].clear();
  png_[0].clear();
  png_[1].clear();
  case_switch_ = Point{0, 0};
}

namespace {

using KeyMap = UserSimulation::KeyMap;

UserSimulation::Point Centre(const Box& box) { return {box.x + box.w / 2, box.y + box.h / 2}; }

// ReadShuffledKeys finds the key image each slot of the picture shows.
bool ReadShuffledKeys(const Pixels& picture, const Artwork& artwork, const std::string& name,
                      KeyMap* keys, std::string* error) {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const int row = slot / 10 + 1;
    const int column = slot % 10 + 1;
    const Box box{column * kCellWidth + kKeyInset, row * kCellHeight + kKeyInset, kKeyWidth,
                  kKeyHeight};
    char found = '\0';
    for (const auto& key : artwork.keys) {
      if (Shows(picture, box, key.second, 0, 0)) {
        found = key.first;
        break;
      }
    }
    if (found == '\0') {
      SetError(error, "the " + name + " shows no known key at " + Cell(row, column));
      return false;
    }
    if (!keys->emplace(found, Centre(box)).second) {
      SetError(error, "the " + name + " shows the key " + Quoted(found) + " twice");
      return false;
    }
  }
  return true;
}

// ReadFixedKeys checks that the fixed keys stand where the background has
// them.
bool ReadFixedKeys(const Pixels& picture, const Artwork& artwork, const std::string& name,
                   KeyMap* keys, std::string* error) {
  for (int row = 0; row < 5; ++row) {
    for (int column = 0; column < 14; ++column) {
      const char c = kFixedKeys[row][column];
      if (c == ' ') continue;
      const Box box{column * kCellWidth + kKeyInset, row * kCellHeight + kKeyInset, kKeyWidth,
                    kKeyHeight};
      if (!ShowsBackground(picture, box, artwork.background)) {
        SetError(error, "the " + name + " does not show the key " + Quoted(c) +
                            " of the background at " + Cell(row, column));
        return false;
      }
      if (!keys->emplace(c, Centre(box)).second) {
        SetError(error, "the " + name + " shows the key " + Quoted(c) + " twice");
        return false;
      }
    }
  }
  return true;
}

// CheckFunctionKeys checks the function keys; the case-switch key carries
// the overlay on the upper-case picture only.
bool CheckFunctionKeys(const Pixels& picture, const Artwork& artwork, bool upper,
                       const std::string& name, std::string* error) {
  for (const Box& box : {kCloseKey, kDeleteKey, kConfirmKey}) {
    if (!ShowsBackground(picture, box, artwork.background)) {
      SetError(error, "the " + name + " does not show the function keys of the background");
      return false;
    }
  }
  const bool overlay = Shows(picture, kCaseSwitchKey, artwork.overlay, 0, 0);
  if (overlay != upper ||
      (!upper && !ShowsBackground(picture, kCaseSwitchKey, artwork.background))) {
    SetError(error, "the " + name + (upper ? " lacks" : " shows") +
                        " the upper-case label of the case-switch key");
    return false;
  }
  return true;
}

}  // namespace

bool UserSimulation::ReadKeyboard(int32_t kbdid, const std::string& upper_base64,
                                  const std::string& lower_base64, std::string* error) {
  Forget();
  const Artwork& artwork = GetArtwork();
  if (!artwork.ok) {
    SetError(error, "the built-in key artwork does not decode");
    return false;
  }
  const std::string* texts[2] = {&lower_base64, &upper_base64};
  KeyMap keys[2];
  std::vector<unsigned char> png[2];
  for (int p = 0; p < 2; ++p) {
    const std::string name = kPictureName[p];
    if (!DecodeBase64(*texts[p], &png[p])) {
      SetError(error, "the " + name + " is not base64 text");
      return false;
    }
    Pixels picture;
    if (!DecodePng(png[p].data(), png[p].size(), &picture)) {
      SetError(error, "the " + name + " does not decode as a picture");
      return false;
    }
    if (picture.width != kPictureWidth || picture.height != kPictureHeight) {
      SetError(error, "the " + name + " is " + std::to_string(picture.width) + " x " +
                          std::to_string(picture.height) + " pixels, not 1130 x 310");
      return false;
    }
    if (!ReadShuffledKeys(picture, artwork, name, &keys[p], error) ||
        !ReadFixedKeys(picture, artwork, name, &keys[p], error) ||
        !CheckFunctionKeys(picture, artwork, p == 1, name, error))
      return false;
  }

  loaded_ = true;
  kbdid_ = kbdid;
  keys_[0] = std::move(keys[0]);
  keys_[1] = std::move(keys[1]);
  png_[0] = std::move(png[0]);
  png_[1] = std::move(png[1]);
  case_switch_ = Centre(kCaseSwitchKey);
  return true;
}

bool UserSimulation::FindKey(char c, bool upper, int* x, int* y) const {
  if (!loaded_) return false;
  const KeyMap& keys = keys_[upper ? 1 : 0];
  const auto it = keys.find(c);
  if (it == keys.end()) return false;
  *x = it->second.x;
  *y = it->second.y;
  return true;
}

bool UserSimulation::CaseSwitchKey(int* x, int* y) const {
  if (!loaded_) return false;
  *x = case_switch_.x;
  *y = case_switch_.y;
  return true;
}

bool UserSimulation::PlanTyping(const char* text, size_t length, KeyClicks* clicks,
                                std::string* error) const {
  clicks->clear();
  if (!loaded_) {
    SetError(error, "no keyboard has been read");
    return false;
  }
  if (text == nullptr && length != 0) {
    SetError(error, "no text to type");
    return false;
  }
  clicks->reserve(length);  // no reallocation leaves a copy behind
  bool upper = false;
  for (size_t i = 0; i < length; ++i) {
    KeyClick click{kbdid_, upper, 0, 0};
    if (!FindKey(text[i], upper, &click.x, &click.y)) {
      click.upper = upper = !upper;
      if (!FindKey(text[i], upper, &click.x, &click.y)) {
        clicks->clear();
        SetError(error, "character " + std::to_string(i + 1) +
                            " of the text is on no key of the keyboard");
        return false;
      }
    }
    clicks->push_back(click);
  }
  return true;
}

bool UserSimulation::SavePictures(const std::string& dir, std::string* upper_path,
                                  std::string* lower_path, std::string* error) const {
  if (!loaded_) {
    SetError(error, "no keyboard has been read");
    return false;
  }
  const std::string base = dir.empty() ? std::string(".") : dir;
  std::error_code made;
  std::filesystem::create_directories(base, made);  // a folder that is missing is made
  if (made) {
    SetError(error, "cannot make the folder " + base + ": " + made.message());
    return false;
  }
  const std::string upper = base + "/upper.png";
  const std::string lower = base + "/lower.png";
  if (!WriteFile(upper, png_[1], error) || !WriteFile(lower, png_[0], error)) return false;
  *upper_path = upper;
  *lower_path = lower;
  return true;
}
