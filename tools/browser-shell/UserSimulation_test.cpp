// UserSimulation_test.cpp: keys found on real keyboard pictures. The pictures
// come from CPngSoftKeyboard; its recorded layout is consulted here only to
// check what the simulation found.
#include "tools/browser-shell/UserSimulation.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wand/MagickWand.h>

#include "render-host/CPngSoftKeyboard.h"
#include "render-host/assets/KeyArtwork.h"
#include "tests/support/crypto_support.h"

namespace {

// Every character a keyboard picture of the given case shows.
std::string Typeable(bool upper) {
  // Digits and symbols are on both pictures, so the two results differ in their 26 letters alone:
  // 42 + 26 = 68 characters each. The space has no key and is left out.
  std::string s = "0123456789:<,>!@#$%^&*()-+_=~{}|`[]\\;\"'.?/";
  s += upper ? "ABCDEFGHIJKLMNOPQRSTUVWXYZ" : "abcdefghijklmnopqrstuvwxyz";
  return s;
}

std::string Base64(const unsigned char* data, size_t size) {
  return qntest::base64Encode(data, size);
}

std::vector<unsigned char> Unbase64(const std::string& text) {
  std::vector<unsigned char> out;
  EXPECT_TRUE(qntest::base64Decode(text, &out)) << "not one line of base64";
  return out;
}

// Ties each wand to its scope, so it is released even when a failed ASSERT leaves a test early.
struct WandDeleter {
  void operator()(MagickWand* w) const { DestroyMagickWand(w); }
};
using WandPtr = std::unique_ptr<MagickWand, WandDeleter>;

WandPtr Decode(const std::string& picture) {
  MagickWandGenesis();
  const std::vector<unsigned char> png = Unbase64(picture);
  WandPtr wand(NewMagickWand());
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
  // in a function that returns one. The helpers below follow the same rule.
  EXPECT_EQ(MagickReadImageBlob(wand.get(), png.data(), png.size()), MagickTrue);
  return wand;
}

// Edit decodes the base64 PNG picture, copies onto (dx, dy) the w x h region
// at (sx, sy) of source (of picture itself when source is empty) and returns
// the result, encoded as format, in base64.
std::string Edit(const std::string& picture, const std::string& source, int sx, int sy, int w,
                 int h, int dx, int dy, const char* format = "PNG") {
  WandPtr wand = Decode(picture);
  // A width of 0 skips the copying, so the picture is only re-encoded in the given format.
  if (w > 0) {
    WandPtr part = Decode(source.empty() ? picture : source);
    EXPECT_EQ(MagickCropImage(part.get(), w, h, sx, sy), MagickTrue);
    // Cropping keeps the region's offset on the original canvas; resetting the page makes the part
    // a plain w x h image with its origin at 0,0.
    MagickResetImagePage(part.get(), "0x0+0+0");
    // The copy operator replaces the target pixels, transparency included, instead of blending the
    // part with what lies under it.
    EXPECT_EQ(MagickCompositeImage(wand.get(), part.get(), CopyCompositeOp, dx, dy), MagickTrue);
  }
  MagickSetImageFormat(wand.get(), format);
  size_t size = 0;
  unsigned char* blob = MagickGetImageBlob(wand.get(), &size);
  std::string text = Base64(blob, size);
  // The blob belongs to the caller and must go back through MagickWand's own release function,
  // after Base64 has copied its contents.
  MagickRelinquishMemory(blob);
  return text;
}

std::string ArtworkBase64(const char* name) {
  const KeyArtworkFile* file = KeyArtworkFind(name);
  return file != nullptr ? Base64(file->data, file->size) : std::string();
}

// One keyboard made by the engine, and the simulation that read it.
class UserSimulationTest : public ::testing::Test {
 protected:
  // Builds the keyboard before asking for its pictures, and keeps the id with them, since clicks
  // are resolved by id. A test may call this again to replace the keyboard, the pictures and what
  // the simulation read, all together.
  void SetUp() override {
    kbdid_ = keyboard_.BuildKeyboard();
    upper_ = keyboard_.CreateUpperPng();
    lower_ = keyboard_.CreateLowerPng();
    ASSERT_FALSE(upper_.empty());
    ASSERT_FALSE(lower_.empty());
    std::string error;
    ASSERT_TRUE(sim_.ReadKeyboard(kbdid_, upper_, lower_, &error)) << error;
  }

  // The engine's reading of a click.
  std::string KeyAt(const KeyClick& click) const {
    // The result is the character as a one-letter string, or an empty string where a click types
    // nothing, as on the case-switch key.
    return keyboard_.GetKeyWithId(
        click.kbdid, click.upper ? CPngSoftKeyboard::kUpperCase : CPngSoftKeyboard::kLowerCase,
        click.x, click.y);
  }

  CPngSoftKeyboard keyboard_;
  int32_t kbdid_ = 0;
  std::string upper_, lower_;
  UserSimulation sim_;
};

// A round trip: the simulation finds the position from pixels alone, and the engine then says
// which character its recorded layout has there.
TEST_F(UserSimulationTest, FindsEveryKeyWhereTheEngineHasIt) {
  // Several keyboards, so that many shuffles are read.
  for (int round = 0; round < 5; ++round) {
    // The first round uses the keyboard that the fixture has already made.
    if (round > 0) SetUp();
    for (const bool upper : {false, true}) {
      for (const char c : Typeable(upper)) {
        KeyClick click{kbdid_, upper, -1, -1};
        ASSERT_TRUE(sim_.FindKey(c, upper, &click.x, &click.y)) << c << " upper=" << upper;
        EXPECT_EQ(KeyAt(click), std::string(1, c))
            << "upper=" << upper << " at " << click.x << "," << click.y;
      }
      // Letters of the other case and characters without a key are absent.
      int x = 0, y = 0;
      EXPECT_FALSE(sim_.FindKey(upper ? 'a' : 'A', upper, &x, &y));
      EXPECT_FALSE(sim_.FindKey(' ', upper, &x, &y));
      EXPECT_FALSE(sim_.FindKey('\0', upper, &x, &y));
    }
  }
}

// The expected centre follows from the key's place and size: 990 + 130 / 2 = 1055 and 130 + 50 / 2
// = 155.
TEST_F(UserSimulationTest, CaseSwitchKeyIsFoundAndTypesNothing) {
  int x = 0, y = 0;
  ASSERT_TRUE(sim_.CaseSwitchKey(&x, &y));
  EXPECT_EQ(x, 1055);
  EXPECT_EQ(y, 155);
  EXPECT_EQ(KeyAt(KeyClick{kbdid_, true, x, y}), "");
  EXPECT_EQ(KeyAt(KeyClick{kbdid_, false, x, y}), "");
}

TEST_F(UserSimulationTest, PlansClicksOnThePictureOfEachCase) {
  struct Case {
    const char* name;
    std::string text;
    const char* pictures;  // l or u per click
  };
  // Planning starts on the lower-case picture and switches only when the current one lacks the
  // character. For "aB1c": 'a' is on the lower picture, 'B' forces the upper one, '1' is there too
  // and so stays, and 'c' forces the lower one again, which gives "luul".
  const Case cases[] = {
      {"lower letters stay on the lower picture", "abcxyz", "llllll"},
      {"digits and symbols do not switch", "1:!/9", "lllll"},
      {"switch only for a letter of the other case", "aB1c", "luul"},
      {"upper first", "Q<@z", "uuul"},
      {"every kind", "Pa5s:W0rd!{}", "ulllluulllll"},
      {"empty text", "", ""},
  };
  for (const Case& c : cases) {
    KeyClicks clicks;
    std::string error;
    ASSERT_TRUE(sim_.PlanTyping(c.text.data(), c.text.size(), &clicks, &error))
        << c.name << ": " << error;
    // Fatal, because the loop uses the click index for the text and the expected pictures as well;
    // a surplus click would read past their ends.
    ASSERT_EQ(clicks.size(), c.text.size()) << c.name;
    for (size_t i = 0; i < clicks.size(); ++i) {
      EXPECT_EQ(clicks[i].kbdid, kbdid_) << c.name;
      EXPECT_EQ(clicks[i].upper, c.pictures[i] == 'u') << c.name << " click " << i;
      EXPECT_STREQ(KeyClickType(clicks[i]), c.pictures[i] == 'u' ? "upper" : "lower");
      EXPECT_EQ(KeyAt(clicks[i]), std::string(1, c.text[i])) << c.name << " click " << i;
    }
  }
}

TEST_F(UserSimulationTest, ACharacterWithoutKeyIsAnErrorThatDoesNotShowIt) {
  // Each text has two typeable characters before the bad byte, so the reported position, counted
  // from 1, is 3. Positions count bytes: the two-byte UTF-8 character is reported at its first
  // byte. The last text needs an explicit length, or it would end at its NUL.
  const std::string texts[] = {"ab\xC3\xA9", "ab\xE9", "ab\t", "ab\n", std::string("ab\0", 3)};
  for (const std::string& text : texts) {
    KeyClicks clicks;
    // A leftover click from earlier use shows that a failed plan empties the list instead of
    // leaving old clicks in it.
    clicks.push_back(KeyClick{1, false, 2, 3});
    std::string error;
    EXPECT_FALSE(sim_.PlanTyping(text.data(), text.size(), &clicks, &error));
    EXPECT_TRUE(clicks.empty());
    // Comparing the whole message also proves that the character itself does not appear in it.
    EXPECT_EQ(error, "character 3 of the text is on no key of the keyboard");
  }
}

// Uses no fixture, because the fixture's SetUp would already have read a keyboard. '1' is a
// character that every read keyboard has, so only the missing keyboard can explain the failures.
TEST(UserSimulation, NothingIsFoundBeforeAKeyboardIsRead) {
  UserSimulation sim;
  int x = 0, y = 0;
  EXPECT_FALSE(sim.FindKey('1', false, &x, &y));
  EXPECT_FALSE(sim.CaseSwitchKey(&x, &y));
  KeyClicks clicks;
  std::string error;
  EXPECT_FALSE(sim.PlanTyping("1", 1, &clicks, &error));
  EXPECT_EQ(error, "no keyboard has been read");
}

TEST_F(UserSimulationTest, RefusesPicturesThatDoNotShowTheKeyboard) {
  const std::string background = ArtworkBase64(kKeyArtworkBackground);
  ASSERT_FALSE(background.empty());
  struct Case {
    const char* name;
    std::string upper;
    std::string lower;
    const char* error;
  };
  // Edited regions follow the cell grid: the cap at row 1, column 1 starts at x = 70 + 10 = 80, y
  // = 60 + 10 = 70. Copying it to x = 150 puts the same key in column 2, and copying it to 10, 10
  // covers the fixed key at row 0, column 0.
  const Case cases[] = {
      {"not base64", upper_, lower_.substr(0, lower_.size() - 1) + "*",
       "the lower-case picture is not base64 text"},
      {"truncated base64", upper_.substr(0, 10), lower_,
       "the upper-case picture is not base64 text"},
      {"empty", "", lower_, "the upper-case picture is not base64 text"},
      {"not a picture", "aGVsbG8gd29ybGQ=", lower_,
       "the upper-case picture does not decode as a picture"},
      {"wrong size", upper_, ArtworkBase64("key_0"),
       "the lower-case picture is 60 x 50 pixels, not 1130 x 310"},
      // The background alone: keys composed in a way that leaves it unchanged.
      {"no keys drawn", upper_, background,
       "the lower-case picture shows no known key at row 1, column 1"},
      {"pictures swapped", lower_, upper_,
       "the lower-case picture shows the upper-case label of the case-switch key"},
      {"no overlay", Edit(upper_, lower_, 990, 130, 130, 50, 990, 130), lower_,
       "the upper-case picture lacks the upper-case label of the case-switch key"},
      {"a key shown twice", Edit(upper_, "", 80, 70, 60, 50, 150, 70), lower_,
       "the upper-case picture shows the key"},
      {"a fixed key covered", upper_, Edit(lower_, "", 80, 70, 60, 50, 10, 10),
       "the lower-case picture does not show the key '!' of the background at row 0, column 0"},
      {"a function key covered", upper_, Edit(lower_, "", 80, 70, 60, 50, 1000, 200),
       "the lower-case picture does not show the function keys of the background"},
  };
  for (const Case& c : cases) {
    UserSimulation sim;
    std::string error;
    EXPECT_FALSE(sim.ReadKeyboard(7, c.upper, c.lower, &error)) << c.name;
    // Only the beginning is compared, since the keys are shuffled and the rest of a message may
    // depend on them, as with the key that is shown twice.
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.name;
  }

  // A refused keyboard replaces the one read before.
  std::string error;
  // sim_ still holds the good keyboard from SetUp, on which '1' would be found, so the failing
  // lookup shows that the old keys are gone.
  EXPECT_FALSE(sim_.ReadKeyboard(7, upper_, background, &error));
  int x = 0, y = 0;
  EXPECT_FALSE(sim_.FindKey('1', false, &x, &y));
}

TEST_F(UserSimulationTest, ReadsALosslessReencoding) {
  // The same pixels as 24-bit colour instead of a palette.
  const std::string upper = Edit(upper_, "", 0, 0, 0, 0, 0, 0, "PNG24");
  const std::string lower = Edit(lower_, "", 0, 0, 0, 0, 0, 0, "PNG24");
  // Makes sure the re-encoding changed the file; with identical bytes the test would only repeat
  // the ordinary reading.
  ASSERT_NE(upper, upper_);
  UserSimulation sim;
  std::string error;
  ASSERT_TRUE(sim.ReadKeyboard(kbdid_, upper, lower, &error)) << error;
  const std::string text = "Zq9>";
  KeyClicks clicks;
  ASSERT_TRUE(sim.PlanTyping(text.data(), text.size(), &clicks, &error)) << error;
  for (size_t i = 0; i < text.size(); ++i) EXPECT_EQ(KeyAt(clicks[i]), std::string(1, text[i]));
}

TEST_F(UserSimulationTest, SavesTheDecodedPictures) {
  char dir[] = "/tmp/usersim-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string upper_path, lower_path, error;
  ASSERT_TRUE(sim_.SavePictures(dir, &upper_path, &lower_path, &error)) << error;
  EXPECT_EQ(upper_path, std::string(dir) + "/upper.png");
  EXPECT_EQ(lower_path, std::string(dir) + "/lower.png");
  for (const auto& [path, base64] :
       {std::make_pair(upper_path, upper_), std::make_pair(lower_path, lower_)}) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, Unbase64(base64)) << path;
    std::remove(path.c_str());
  }
  rmdir(dir);

  // A folder that is missing is made; one that cannot be made is an error.
  const std::string missing = std::string(dir) + "/missing/below";
  ASSERT_TRUE(sim_.SavePictures(missing, &upper_path, &lower_path, &error)) << error;
  EXPECT_EQ(upper_path, missing + "/upper.png");
  std::remove(upper_path.c_str());
  std::remove(lower_path.c_str());
  rmdir(missing.c_str());
  rmdir((std::string(dir) + "/missing").c_str());
  EXPECT_FALSE(sim_.SavePictures("/dev/null/pictures", &upper_path, &lower_path, &error));
  EXPECT_NE(error.find("cannot make the folder"), std::string::npos);
}

// Screen builds a screen image (RGBA) of width x height on a page colour
// with the picture (base64 PNG) shown at (left, top), resized to the given
// width as a browser would, with a smoothing filter.
std::vector<unsigned char> Screen(const std::string& picture, int width, int height, int left,
                                  int top, int shown_width) {
  WandPtr page(NewMagickWand());
  PixelWand* colour = NewPixelWand();
  PixelSetColor(colour, "#f4f6fa");
  MagickNewImage(page.get(), width, height, colour);
  DestroyPixelWand(colour);
  WandPtr shown = Decode(picture);
  // Adding 565, half of 1130, rounds the height to the nearest pixel. For width 860, 266600 / 1130
  // is about 235.9 and gives 236, where plain integer division would give 235.
  const int shown_height = (shown_width * 310 + 565) / 1130;
  // At natural size the filter is skipped, so the screen holds the picture's exact pixels.
  if (shown_width != 1130) {
    EXPECT_EQ(MagickResizeImage(shown.get(), shown_width, shown_height, TriangleFilter, 1.0),
              MagickTrue);
  }
  EXPECT_EQ(MagickCompositeImage(page.get(), shown.get(), OverCompositeOp, left, top), MagickTrue);
  // The cast comes first so that the whole product is computed as size_t. The layout is the one
  // ReadScreen expects: 4 bytes per pixel, row after row.
  std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
  EXPECT_EQ(
      MagickExportImagePixels(page.get(), 0, 0, width, height, "RGBA", CharPixel, rgba.data()),
      MagickTrue);
  return rgba;
}

TEST_F(UserSimulationTest, ReadsThePictureShownOnAScreenAtAnySize) {
  struct Case {
    const char* name;
    int left, top, shown_width;
    bool upper;
  };
  const Case cases[] = {
      {"natural size", 37, 120, 1130, false},
      {"natural size, upper case", 0, 0, 1130, true},
      {"shown smaller", 51, 203, 904, false},
      {"shown smaller, upper case", 13, 77, 860, true},
      {"shown larger", 5, 40, 1250, true},
      // Small: i and l, : and ; differ in a pixel or two.
      {"smallest readable", 7, 9, 450, false},
      {"smallest readable, upper case", 3, 250, 452, true},
      {"shown at 600", 11, 31, 600, false},
      {"shown at 650", 0, 100, 650, false},
      {"shown at 700, upper case", 19, 5, 700, true},
      {"shown at 750", 40, 70, 750, false},
      {"twice its size", 4, 2, 2260, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int width = std::max(1300, c.left + c.shown_width + 10), height = 700;
    const std::vector<unsigned char> screen =
        Screen(c.upper ? upper_ : lower_, width, height, c.left, c.top, c.shown_width);
    ScreenKeyboard shown;
    std::string error;
    ASSERT_TRUE(ReadScreen(screen.data(), width, height, &shown, &error)) << error;
    EXPECT_EQ(shown.upper, c.upper);
    EXPECT_NEAR(shown.scale, c.shown_width / 1130.0, 0.003);
    EXPECT_NEAR(shown.left, c.left, 1.0);
    EXPECT_NEAR(shown.top, c.top, 1.0);
    const double scale = c.shown_width / 1130.0;
    for (const char ch : Typeable(c.upper)) {
      int x = -1, y = -1;
      ASSERT_TRUE(shown.FindKey(ch, &x, &y)) << ch;
      // Back to picture pixels, as the page turns the click into them.
      const KeyClick click{kbdid_, c.upper, static_cast<int>((x + 0.5 - c.left) / scale),
                           static_cast<int>((y + 0.5 - c.top) / scale)};
      EXPECT_EQ(KeyAt(click), std::string(1, ch)) << "at " << x << "," << y;
    }
    int x = 0, y = 0;
    EXPECT_FALSE(shown.FindKey(c.upper ? 'a' : 'A', &x, &y));
    shown.CaseSwitchKey(&x, &y);
    EXPECT_NEAR(x, c.left + 1055 * scale, 1.5);
    EXPECT_NEAR(y, c.top + 155 * scale, 1.5);
  }
}

TEST_F(UserSimulationTest, AScreenWithoutTheKeyboardIsRefused) {
  const int width = 1300, height = 700;
  struct Case {
    const char* name;
    std::vector<unsigned char> screen;
    std::string error;
  };
  const std::string background = ArtworkBase64(kKeyArtworkBackground);
  // Half of the keyboard: the picture cut below row 1.
  const std::string cut = Edit(lower_, background, 0, 130, 1130, 180, 0, 130);
  // The key i drawn over the key l: shown small the two look alike, and
  // neither is taken for the other.
  int ix = 0, iy = 0, lx = 0, ly = 0;
  ASSERT_TRUE(sim_.FindKey('i', false, &ix, &iy));
  ASSERT_TRUE(sim_.FindKey('l', false, &lx, &ly));
  const std::string two_i = Edit(lower_, "", ix - 30, iy - 25, 60, 50, lx - 30, ly - 25);
  const Case cases[] = {
      {"an empty page", Screen(lower_, width, height, 0, 0, 10),
       "the screen shows no keyboard picture"},
      {"too small to read", Screen(lower_, width, height, 20, 20, 400),
       "the screen shows no keyboard picture"},
      {"keys missing", Screen(cut, width, height, 20, 20, 1130),
       "the lower-case picture on the screen shows no key that can be told at row 2, column 1"},
      {"a key twice, shown small", Screen(two_i, width, height, 20, 20, 650),
       "the lower-case picture on the screen shows no key that can be told at row " +
           std::to_string(ly / 60) + ", column " + std::to_string(lx / 70)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenKeyboard shown;
    std::string error;
    EXPECT_FALSE(ReadScreen(c.screen.data(), width, height, &shown, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
