// make-assets.cpp: draws the soft keyboard artwork (background, key caps and
// the case overlay) with MagickWand and DejaVu Sans, and writes the PNG files
// that render-host embeds. Run through make-assets.sh; not part of the build.
//
// Every file is remapped to one shared palette of at most 256 colours, so a
// keyboard picture composed from them still fits an 8-bit palette exactly and
// shows every key pixel for pixel as its artwork.
//
// Usage: make-assets OUTPUT_DIR FONT_FILE

#include <wand/MagickWand.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Geometry fixed by the keyboard: 70 x 60 cells, key caps 60 x 50 at the
// cell's offset (10, 10), the function column at x 990 to 1120.
constexpr int kWidth = 1130;
constexpr int kHeight = 310;
constexpr int kCellW = 70;
constexpr int kCellH = 60;
constexpr int kKeyW = 60;
constexpr int kKeyH = 50;
constexpr int kFnX = 990;
constexpr int kFnW = 130;

// Colours.
constexpr const char* kPanel = "#E6EAF0";
constexpr const char* kPanelEdge = "#CDD4DD";
constexpr const char* kCapFace = "#FFFFFF";
constexpr const char* kCapEdge = "#BCC4CF";
constexpr const char* kCapShadow = kCapEdge;
constexpr const char* kInk = "#1E2733";
constexpr const char* kFnFace = "#D5DCE5";
constexpr const char* kFnEdge = "#AEB8C5";
constexpr const char* kAccent = "#2B66D9";
constexpr const char* kAccentEdge = "#1F4FB0";
constexpr const char* kAccentShadow = "#173C87";
constexpr const char* kOnAccent = "#FFFFFF";

struct CapStyle {
  const char* face;
  const char* edge;
  const char* shadow;
  const char* ink;
};

constexpr CapStyle kPlainCap{kCapFace, kCapEdge, kCapShadow, kInk};
constexpr CapStyle kFunctionCap{kFnFace, kFnEdge, kFnEdge, kInk};
constexpr CapStyle kConfirmCap{kAccent, kAccentEdge, kAccentShadow, kOnAccent};

std::string g_font;

[[noreturn]] void Fail(MagickWand* wand, const char* what) {
  ExceptionType severity;
  char* text = wand != nullptr ? MagickGetException(wand, &severity) : nullptr;
  std::fprintf(stderr, "make-assets: %s%s%s\n", what, text ? ": " : "", text ? text : "");
  if (text != nullptr) MagickRelinquishMemory(text);
  std::exit(1);
}

void Check(MagickBooleanType ok, MagickWand* wand, const char* what) {
  if (ok == MagickFalse) Fail(wand, what);
}

PixelWand* Colour(const char* spec) {
  PixelWand* p = NewPixelWand();
  if (PixelSetColor(p, spec) == MagickFalse) Fail(nullptr, spec);
  return p;
}

MagickWand* Canvas(int w, int h, const char* colour) {
  MagickWand* wand = NewMagickWand();
  PixelWand* bg = Colour(colour);
  Check(MagickNewImage(wand, w, h, bg), wand, "new image");
  DestroyPixelWand(bg);
  return wand;
}

void SetFill(DrawingWand* d, const char* colour) {
  PixelWand* p = Colour(colour);
  DrawSetFillColor(d, p);
  DestroyPixelWand(p);
}

void SetStroke(DrawingWand* d, const char* colour, double width) {
  PixelWand* p = Colour(colour);
  DrawSetStrokeColor(d, p);
  DrawSetStrokeWidth(d, width);
  DestroyPixelWand(p);
}

void NoStroke(DrawingWand* d) {
  PixelWand* p = Colour("none");
  DrawSetStrokeColor(d, p);
  DestroyPixelWand(p);
}

// Draws one rounded key cap filling a w x h canvas on the panel colour: a
// shadow edge below, the face with a thin rim, and the label centred.
MagickWand* Cap(int w, int h, const CapStyle& style,
                const std::vector<std::pair<std::string, double>>& lines) {
  MagickWand* wand = Canvas(w, h, kPanel);
  DrawingWand* d = NewDrawingWand();
  const double r = 7;
  // Shadow: the same shape two pixels lower.
  NoStroke(d);
  SetFill(d, style.shadow);
  DrawRoundRectangle(d, 0.5, 2.5, w - 0.5, h - 0.5, r, r);
  // Face.
  SetFill(d, style.face);
  SetStroke(d, style.edge, 1);
  DrawRoundRectangle(d, 0.5, 0.5, w - 0.5, h - 2.5, r, r);
  Check(MagickDrawImage(wand, d), wand, "draw cap");
  DestroyDrawingWand(d);

  // Labels: one or more lines, each with its own size, stacked around the
  // centre of the face (the face is two pixels shorter than the canvas).
  double total = 0;
  for (const auto& line : lines) total += line.second * 1.25;
  double y = -total / 2 - 1;
  for (const auto& line : lines) {
    DrawingWand* t = NewDrawingWand();
    DrawSetFont(t, g_font.c_str());
    DrawSetFontSize(t, line.second);
    DrawSetGravity(t, CenterGravity);
    DrawSetTextAntialias(t, MagickTrue);
    SetFill(t, style.ink);
    const double step = line.second * 1.25;
    DrawAnnotation(t, 0, y + step / 2, reinterpret_cast<const unsigned char*>(line.first.c_str()));
    Check(MagickDrawImage(wand, t), wand, "draw label");
    DestroyDrawingWand(t);
    y += step;
  }
  return wand;
}

MagickWand* Key(const std::string& label) {
  // Letters and digits at 22 px; other symbols a little larger, and the
  // small marks (dots, commas, quotes) larger still, so that each reads at a
  // glance.
  const unsigned char c = static_cast<unsigned char>(label[0]);
  const bool alnum = std::isalnum(c) != 0;
  const bool small = std::strchr(".,:;'\"`", c) != nullptr;
  return Cap(kKeyW, kKeyH, kPlainCap, {{label, alnum ? 22.0 : small ? 30.0 : 25.0}});
}

void Compose(MagickWand* dst, MagickWand* src, int x, int y) {
  Check(MagickCompositeImage(dst, src, OverCompositeOp, x, y), dst, "composite");
}

// The emblem in column 0 of rows 3 and 4: a padlock on the panel.
void DrawEmblem(MagickWand* board) {
  const double cx = 40;  // centre of the 60 px wide area at x 10
  const double top = 205;
  DrawingWand* d = NewDrawingWand();
  // Shackle: a rounded arch, cut out of a filled shape.
  NoStroke(d);
  SetFill(d, kAccent);
  DrawRoundRectangle(d, cx - 16, top, cx + 16, top + 44, 16, 16);
  SetFill(d, kPanel);
  DrawRoundRectangle(d, cx - 10, top + 6, cx + 10, top + 44, 10, 10);
  // Body.
  SetFill(d, kAccent);
  DrawRoundRectangle(d, cx - 22, top + 28, cx + 22, top + 66, 6, 6);
  // Keyhole.
  SetFill(d, kPanel);
  DrawCircle(d, cx, top + 43, cx + 5, top + 43);
  DrawRectangle(d, cx - 2, top + 45, cx + 2, top + 56);
  Check(MagickDrawImage(board, d), board, "draw emblem");
  DestroyDrawingWand(d);

  DrawingWand* t = NewDrawingWand();
  DrawSetFont(t, g_font.c_str());
  DrawSetFontSize(t, 11);
  DrawSetTextAntialias(t, MagickTrue);
  SetFill(t, kAccentEdge);
  DrawSetTextAlignment(t, CenterAlign);
  DrawAnnotation(t, cx, top + 86, reinterpret_cast<const unsigned char*>("Secure"));
  Check(MagickDrawImage(board, t), board, "draw emblem text");
  DestroyDrawingWand(t);
}

MagickWand* Background() {
  // Along the top: a light line, a panel line, a thin accent band and a
  // soft line under it. Besides framing the keyboard, these rows put the
  // picture's most frequent colours first in raster order, which keeps the
  // PNG encoder's colour search short.
  MagickWand* board = Canvas(kWidth, kHeight, kPanel);
  DrawingWand* d = NewDrawingWand();
  NoStroke(d);
  DrawSetStrokeAntialias(d, MagickFalse);
  SetFill(d, kCapFace);
  DrawRectangle(d, 0, 0, kWidth - 1, 0);
  SetFill(d, kAccent);
  DrawRectangle(d, 0, 2, kWidth - 1, 4);
  SetFill(d, kFnFace);
  DrawRectangle(d, 0, 5, kWidth - 1, 5);
  SetFill(d, kCapEdge);
  DrawRectangle(d, 0, kHeight - 1, kWidth - 1, kHeight - 1);
  Check(MagickDrawImage(board, d), board, "draw frame");
  DestroyDrawingWand(d);

  // The fixed keys, by row: column 0, columns 1 to 10 (row 0 only) and
  // columns 11 to 13. A blank is no key.
  static const char* const kFixed[5] = {
      "!@#$%^&*()-+_=", "~          {}|", "`          []\\", "           ;\"'", "           .?/",
  };
  for (int row = 0; row < 5; ++row) {
    for (int col = 0; col < 14; ++col) {
      const char c = kFixed[row][col];
      if (c == ' ') continue;
      MagickWand* key = Key(std::string(1, c));
      Compose(board, key, col * kCellW + 10, row * kCellH + 10);
      DestroyMagickWand(key);
    }
  }
  DrawEmblem(board);

  // The function column.
  struct Fn {
    int y, h;
    const CapStyle& style;
    std::vector<std::pair<std::string, double>> label;
  };
  const Fn fns[] = {
      {10, 50, kFunctionCap, {{"\u2715  Close", 17}}},
      {70, 50, kFunctionCap, {{"\u232B  Delete", 17}}},
      {130, 50, kFunctionCap, {{"\u21E7  ABC", 17}}},
      {190, 110, kConfirmCap, {{"\u2713", 30}, {"Confirm", 18}}},
  };
  for (const Fn& fn : fns) {
    MagickWand* key = Cap(kFnW, fn.h, fn.style, fn.label);
    Compose(board, key, kFnX, fn.y);
    DestroyMagickWand(key);
  }
  return board;
}

// The overlay of the case-switch key on the upper-case picture.
MagickWand* CaseOverlay() { return Cap(kFnW, kKeyH, kFunctionCap, {{"\u21E9  abc", 17}}); }

struct Asset {
  std::string name;
  MagickWand* wand;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR FONT_FILE\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  g_font = argv[2];
  MagickWandGenesis();

  std::vector<Asset> assets;
  assets.push_back({"kbdbk", Background()});
  assets.push_back({"schar", CaseOverlay()});
  for (char c = '0'; c <= '9'; ++c)
    assets.push_back({std::string("key_") + c, Key(std::string(1, c))});
  for (char c = 'A'; c <= 'Z'; ++c)
    assets.push_back({std::string("key_upper_") + c, Key(std::string(1, c))});
  for (char c = 'a'; c <= 'z'; ++c)
    assets.push_back({std::string("key_lower_") + c, Key(std::string(1, c))});
  const std::pair<const char*, const char*> punct[] = {
      {"key_colon", ":"}, {"key_less", "<"}, {"key_comma", ","}, {"key_greater", ">"}};
  for (const auto& p : punct) assets.push_back({p.first, Key(p.second)});

  // One palette for all: stack every asset into one image, reduce it to 256
  // colours without dithering, and map each asset onto that palette.
  MagickWand* all = NewMagickWand();
  for (const Asset& a : assets) Check(MagickAddImage(all, a.wand), all, "collect");
  MagickResetIterator(all);
  MagickWand* sheet = MagickAppendImages(all, MagickTrue);
  if (sheet == nullptr) Fail(all, "append");
  Check(MagickQuantizeImage(sheet, 256, sRGBColorspace, 0, MagickFalse, MagickFalse), sheet,
        "quantize");
  for (Asset& a : assets) {
    Check(MagickRemapImage(a.wand, sheet, NoDitherMethod), a.wand, "remap");
    Check(MagickSetImageFormat(a.wand, "PNG8"), a.wand, "format");
    Check(MagickSetOption(a.wand, "png:exclude-chunks", "date,time"), a.wand, "option");
    Check(MagickStripImage(a.wand), a.wand, "strip");
    const std::string path = out + "/" + a.name + ".png";
    Check(MagickWriteImage(a.wand, ("PNG8:" + path).c_str()), a.wand, path.c_str());
  }
  std::printf("make-assets: %zu files in %s, %zu palette colours\n", assets.size(), out.c_str(),
              static_cast<size_t>(MagickGetImageColors(sheet)));
  for (Asset& a : assets) DestroyMagickWand(a.wand);
  DestroyMagickWand(sheet);
  DestroyMagickWand(all);
  MagickWandTerminus();
  return 0;
}
