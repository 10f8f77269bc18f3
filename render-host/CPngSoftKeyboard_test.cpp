// Tests of the soft keyboard: click positions to keys, recorded layouts, the
// shuffle, and the composed pictures compared pixel for pixel with the
// embedded artwork.
#include "render-host/CPngSoftKeyboard.h"

#include <wand/MagickWand.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render-host/assets/KeyArtwork.h"
#include "tests/support/crypto_support.h"

namespace {

constexpr char kCapital[] = "0123456789QWERTYUIOPASDFGHJKL:ZXCVBNM<,>";
constexpr char kLower[] = "0123456789qwertyuiopasdfghjkl:zxcvbnm<,>";
constexpr char kRow0[] = "!@#$%^&*()-+_=";

// A layout with every slot distinct and easy to read: slot i holds kLayout[i].
constexpr char kLayout[] = "9876543210POIUYTREWQLKJHGFDSA:MNBVCXZ<,>";

struct Cell {
  int x;
  int y;
};
// Top-left corner of the key image of slot i.
Cell SlotCorner(int i) { return Cell{80 + 70 * (i % 10), 70 + 60 * (i / 10)}; }

std::string KeyAt(const CPngSoftKeyboard& kbd, int32_t id, int type, double x, double y) {
  return kbd.GetKeyWithId(id, type, x, y);
}

// Records a known upper-case layout under a fresh keyboard id.
int32_t RecordKnownLayout(CPngSoftKeyboard& kbd) {
  const int32_t id = kbd.BuildKeyboard();
  kbd.intKeyPos(CPngSoftKeyboard::kUpperCase, kLayout, 40);
  return id;
}

TEST(CPngSoftKeyboardTest, PositionsToKeys) {
  CPngSoftKeyboard kbd;
  const int32_t id = RecordKnownLayout(kbd);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double x, y;
    const char* key;
  } cases[] = {
      {"slot 0", 85, 75, "9"},
      {"slot 0 just inside the gap", 80.5, 70.5, "9"},
      {"slot 0 left gap", 75, 75, ""},
      {"slot 0 top gap", 85, 65, ""},
      {"slot 0 on the gap edge", 80, 75, ""},
      {"slot 8", 641, 71, "1"},
      {"slot 9", 711, 71, "0"},
      {"slot 29 colon", 711, 191, ":"},
      {"slot 30", 81, 251, "M"},
      {"slot 30 last row", 81, 299.9, "M"},
      {"slot 39", 711, 251, ">"},
      {"row 1 column 0 tilde", 15, 71, "~"},
      {"row 2 column 0 grave", 15, 131, "`"},
      {"row 3 column 0 blank", 15, 191, ""},
      {"row 4 column 0 blank", 15, 251, ""},
      {"row 1 braces and bar", 781, 71, "{"},
      {"row 1 column 13", 921, 71, "|"},
      {"row 2 backslash", 921, 131, "\\"},
      {"row 3 double quote", 851, 191, "\""},
      {"row 4 slash", 921, 251, "/"},
      {"row 1 column 13 right end", 979.5, 71, "|"},
      {"column 14 (x 980 is not yet the function column)", 980, 75, ""},
      {"delete key", 1000, 100, "Backspace"},
      {"delete key top edge", 1000, 70.5, "Backspace"},
      {"delete key right edge", 1119.5, 119.5, "Backspace"},
      {"delete key on its top line", 1000, 70, ""},
      {"delete key on its left line", 990, 100, ""},
      {"delete key on its right line", 1120, 100, ""},
      {"close key", 1000, 30, ""},
      {"case key", 1000, 150, ""},
      {"confirm key", 1000, 250, ""},
      {"between keys and function column", 985, 100, ""},
      {"below the picture", 85, 300, ""},
      {"far below the picture", 85, 1e12, ""},
      {"negative x", -5, 75, ""},
      {"negative y", 85, -1, ""},
      {"huge negative x", -1e300, 75, ""},
      {"NaN x", nan, 75, ""},
      {"NaN y", 85, nan, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyAt(kbd, id, CPngSoftKeyboard::kUpperCase, c.x, c.y), c.key) << c.name;
  }
  // Row 0 reads the fixed symbols; its column 14 is empty.
  for (int col = 0; col < 15; ++col) {
    const std::string expected = col < 14 ? std::string(1, kRow0[col]) : std::string();
    EXPECT_EQ(KeyAt(kbd, id, CPngSoftKeyboard::kUpperCase, 10 + 70 * col + 1, 11), expected)
        << "row 0 column " << col;
  }
  // Every variable slot answers with its own character.
  for (int i = 0; i < 40; ++i) {
    const Cell corner = SlotCorner(i);
    EXPECT_EQ(KeyAt(kbd, id, CPngSoftKeyboard::kUpperCase, corner.x + 30, corner.y + 25),
              std::string(1, kLayout[i]))
        << "slot " << i;
  }
}

TEST(CPngSoftKeyboardTest, LayoutsAreKeptPerKeyboardAndCase) {
  CPngSoftKeyboard kbd;
  const int32_t first = RecordKnownLayout(kbd);
  int32_t second = kbd.BuildKeyboard();
  while (second == first) second = kbd.BuildKeyboard();
  kbd.intKeyPos(CPngSoftKeyboard::kLowerCase, kLower, 40);

  // The first keyboard keeps its upper-case layout; its lower case was never
  // recorded, so not even its fixed keys answer.
  EXPECT_EQ(KeyAt(kbd, first, CPngSoftKeyboard::kUpperCase, 85, 75), "9");
  EXPECT_EQ(KeyAt(kbd, first, CPngSoftKeyboard::kLowerCase, 85, 75), "");
  EXPECT_EQ(KeyAt(kbd, first, CPngSoftKeyboard::kLowerCase, 15, 11), "");
  // The second keyboard has only a lower-case layout. Any case other than 1
  // reads it.
  EXPECT_EQ(KeyAt(kbd, second, CPngSoftKeyboard::kLowerCase, 85, 135), "q");
  EXPECT_EQ(KeyAt(kbd, second, 7, 85, 135), "q");
  EXPECT_EQ(KeyAt(kbd, second, CPngSoftKeyboard::kUpperCase, 85, 135), "");

  // An id never built knows nothing but the delete key.
  int32_t unknown = 0;
  while (unknown == first || unknown == second) ++unknown;
  EXPECT_EQ(KeyAt(kbd, unknown, CPngSoftKeyboard::kUpperCase, 85, 75), "");
  EXPECT_EQ(KeyAt(kbd, unknown, CPngSoftKeyboard::kUpperCase, 15, 11), "");
  EXPECT_EQ(KeyAt(kbd, unknown, CPngSoftKeyboard::kUpperCase, 1000, 100), "Backspace");
  EXPECT_EQ(KeyAt(kbd, 1000, CPngSoftKeyboard::kUpperCase, 85, 75), "");

  // A layout of the wrong length records nothing.
  kbd.intKeyPos(CPngSoftKeyboard::kUpperCase, kCapital, 39);
  EXPECT_EQ(KeyAt(kbd, second, CPngSoftKeyboard::kUpperCase, 85, 135), "");
}

TEST(CPngSoftKeyboardTest, RecordingAgainUnderAnIdReplacesThatCaseOnly) {
  CPngSoftKeyboard kbd;
  const int32_t id = RecordKnownLayout(kbd);
  kbd.intKeyPos(CPngSoftKeyboard::kLowerCase, kLower, 40);
  kbd.intKeyPos(CPngSoftKeyboard::kUpperCase, kCapital, 40);
  EXPECT_EQ(KeyAt(kbd, id, CPngSoftKeyboard::kUpperCase, 85, 75), "0");
  EXPECT_EQ(KeyAt(kbd, id, CPngSoftKeyboard::kLowerCase, 85, 135), "q");
}

TEST(CPngSoftKeyboardTest, MemSetZeroAndInitForgetEveryLayout) {
  for (bool useInit : {false, true}) {
    CPngSoftKeyboard kbd;
    const int32_t id = RecordKnownLayout(kbd);
    kbd.intKeyPos(CPngSoftKeyboard::kLowerCase, kLower, 40);
    ASSERT_EQ(KeyAt(kbd, id, CPngSoftKeyboard::kUpperCase, 85, 75), "9");
    if (useInit) {
      EXPECT_EQ(kbd.init(), &kbd);
    } else {
      kbd.MemSetZero();
    }
    for (int type : {CPngSoftKeyboard::kUpperCase, CPngSoftKeyboard::kLowerCase}) {
      for (double y = 0.5; y < 310; y += 5) {
        for (double x = 0.5; x < 1130; x += 5) {
          const std::string key = KeyAt(kbd, id, type, x, y);
          if (!key.empty()) {
            ASSERT_EQ(key, "Backspace")
                << "at " << x << ", " << y << (useInit ? " after init" : " after MemSetZero");
          }
        }
      }
    }
  }
}

// The unshuffled table: entry k holds index k.
std::vector<_ImageResource> Unshuffled() {
  std::vector<_ImageResource> table(40);
  for (uint32_t k = 0; k < 40; ++k) table[k] = _ImageResource{nullptr, 0, k};
  return table;
}

// The shuffle on the unshuffled table.
std::vector<_ImageResource> Shuffled() {
  std::vector<_ImageResource> table = Unshuffled();
  EXPECT_TRUE(CPngSoftKeyboard::shuffleResources(table.data(), table.size()));
  return table;
}

TEST(CPngSoftKeyboardTest, ShuffleMovesKeysWithinTheirRowsOnly) {
  struct Group {
    uint32_t first, last;
  } groups[] = {{0, 9}, {10, 19}, {20, 28}, {30, 36}};
  std::set<uint32_t> atSlot0;
  for (int run = 0; run < 2000; ++run) {
    const std::vector<_ImageResource> t = Shuffled();
    for (const Group& g : groups) {
      std::set<uint32_t> seen;
      for (uint32_t i = g.first; i <= g.last; ++i) {
        ASSERT_GE(t[i].index, g.first) << "entry " << i << " left its row";
        ASSERT_LE(t[i].index, g.last) << "entry " << i << " left its row";
        seen.insert(t[i].index);
        // Every entry but the last two of a group is swapped forward, so it
        // never keeps its own key.
        if (i + 2 <= g.last) {
          ASSERT_NE(t[i].index, i) << "entry " << i << " kept its key";
        }
      }
      ASSERT_EQ(seen.size(), g.last - g.first + 1)
          << "row starting at " << g.first << " lost a key";
    }
    for (uint32_t fixed : {29u, 37u, 38u, 39u}) ASSERT_EQ(t[fixed].index, fixed);
    atSlot0.insert(t[0].index);
  }
  // Slot 0 takes every digit but its own over many shuffles.
  EXPECT_EQ(atSlot0, (std::set<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// All choices of a shuffle come from one random draw: each order a row can
// take must still be equally likely. The last letter row (entries 30 to 36)
// has 6 * 5 * 4 * 3 * 2 = 720 orders; over 72000 shuffles each is expected
// 100 times, and a count outside 40 to 180 has odds below 1e-9 for a fair
// shuffle. Slot 10 (the first letter row) takes each of its 9 other keys
// about 8000 times.
TEST(CPngSoftKeyboardTest, ShuffleOrdersAreEquallyLikely) {
  constexpr int kRuns = 72000;
  std::map<std::vector<uint32_t>, int> orders;
  std::map<uint32_t, int> atSlot10;
  for (int run = 0; run < kRuns; ++run) {
    const std::vector<_ImageResource> t = Shuffled();
    std::vector<uint32_t> order;
    for (uint32_t i = 30; i <= 36; ++i) order.push_back(t[i].index);
    ++orders[order];
    ++atSlot10[t[10].index];
  }
  EXPECT_EQ(orders.size(), 720u);
  for (const auto& entry : orders) {
    EXPECT_GE(entry.second, 40);
    EXPECT_LE(entry.second, 180);
  }
  EXPECT_EQ(atSlot10.size(), 9u);
  for (const auto& entry : atSlot10) {
    SCOPED_TRACE(entry.first);
    EXPECT_GE(entry.second, 7400);  // 8000 +- 7 standard deviations
    EXPECT_LE(entry.second, 8600);
  }
}

TEST(CPngSoftKeyboardTest, ShuffleIgnoresTablesOfAnotherSize) {
  std::vector<_ImageResource> table(39);
  for (uint32_t k = 0; k < 39; ++k) table[k] = _ImageResource{nullptr, 0, k};
  EXPECT_FALSE(CPngSoftKeyboard::shuffleResources(table.data(), table.size()));
  EXPECT_FALSE(CPngSoftKeyboard::shuffleResources(nullptr, 40));
  for (uint32_t k = 0; k < 39; ++k) EXPECT_EQ(table[k].index, k);
}

// ---- the random source ----

using u128 = unsigned __int128;

// A random source of known words for the keyboard: each read takes the next
// word (its low bytes, as many as asked for, in memory order); with no word
// left, or failing, the read fails.
struct KnownRandom {
  std::vector<u128> words;
  size_t next = 0;
  std::vector<size_t> reads;  // the size of every read, failed ones too
  bool failing = false;
};
KnownRandom* knownRandom = nullptr;

int ReadKnownRandom(unsigned char* buf, size_t size) {
  knownRandom->reads.push_back(size);
  if (knownRandom->failing || knownRandom->next == knownRandom->words.size() ||
      size > sizeof(u128)) {
    return 0;
  }
  const u128 word = knownRandom->words[knownRandom->next++];
  std::memcpy(buf, &word, size);
  return 1;
}

// Puts a KnownRandom in place of the keyboard's random source for one test,
// and generateRandom back after it.
class KnownRandomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    knownRandom = &random_;
    SetKeyboardRandomSourceForTesting(&ReadKnownRandom);
  }
  void TearDown() override {
    SetKeyboardRandomSourceForTesting(nullptr);
    knownRandom = nullptr;
  }
  KnownRandom random_;
};

// The number of orders the shuffle can make: the product of every step's
// choices (a visited entry i of group first..last has last - i of them).
u128 ShuffleOrders() {
  u128 orders = 1;
  for (const auto& g : {std::pair<uint32_t, uint32_t>{0, 9}, {10, 19}, {20, 28}, {30, 36}}) {
    for (uint32_t i = g.first; i + 1 < g.second; ++i) orders *= g.second - i;
  }
  return orders;
}

// The order of the entries of one row of a table, as the digits of their
// indices' last figure (the digit row "1234567809" and so on).
std::string RowOrder(const std::vector<_ImageResource>& t, uint32_t first, uint32_t last) {
  std::string order;
  for (uint32_t i = first; i <= last; ++i) order += static_cast<char>('0' + t[i].index % 10);
  return order;
}

// One draw decides the whole shuffle, read as one digit per step, the first
// step's lowest: digits 0 everywhere make every visited entry trade places
// with the next one, each digit at its top makes it trade with its group's
// last entry. A draw at or above the largest multiple of the number of
// orders that fits in 128 bits is drawn again.
TEST_F(KnownRandomTest, ShuffleReadsItsOrderFromOneDraw) {
  const u128 orders = ShuffleOrders();
  const u128 rejected = ~u128{0};  // above the last whole multiple of orders
  const struct {
    const char* name;
    std::vector<u128> words;
    const char* digits;  // slots 0-9
    const char* qRow;    // slots 10-19
    const char* aRow;    // slots 20-29
    const char* zRow;    // slots 30-39
    size_t reads;
  } kCases[] = {
      {"digits 0: each with the next",
       {0},
       "1234567809",
       "1234567809",
       "1234567089",
       "1234506789",
       1},
      {"top digits: each with its group's last",
       {orders - 1},
       "9012345687",
       "9012345687",
       "8012345769",
       "6012354789",
       1},
      {"a whole multiple of the orders reads as 0",
       {orders * 3},
       "1234567809",
       "1234567809",
       "1234567089",
       "1234506789",
       1},
      {"a draw in the incomplete last span is drawn again",
       {rejected, 0},
       "1234567809",
       "1234567809",
       "1234567089",
       "1234506789",
       2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    random_ = KnownRandom();
    random_.words = c.words;
    std::vector<_ImageResource> t = Unshuffled();
    ASSERT_TRUE(CPngSoftKeyboard::shuffleResources(t.data(), t.size()));
    EXPECT_EQ(RowOrder(t, 0, 9), c.digits);
    EXPECT_EQ(RowOrder(t, 10, 19), c.qRow);
    EXPECT_EQ(RowOrder(t, 20, 29), c.aRow);
    EXPECT_EQ(RowOrder(t, 30, 39), c.zRow);
    EXPECT_EQ(random_.reads, std::vector<size_t>(c.reads, sizeof(u128)));
  }
}

TEST_F(KnownRandomTest, ShuffleWithoutRandomBytesLeavesTheTableAsItWas) {
  random_.failing = true;
  std::vector<_ImageResource> t = Unshuffled();
  EXPECT_FALSE(CPngSoftKeyboard::shuffleResources(t.data(), t.size()));
  for (uint32_t k = 0; k < 40; ++k) ASSERT_EQ(t[k].index, k);
}

// Each of the first 100 ids costs one 8-byte read, the k-th free id for a
// word k (mod the ids left); the ids from 100 on count up and read nothing.
TEST_F(KnownRandomTest, KeyboardIdsReadOneWordEach) {
  random_.words.assign(100, 0);
  random_.words[0] = 99;       // the last of 100 free ids
  random_.words[1] = 99 + 99;  // 99 free ids left: the first
  KeyboardIdPool pool;
  EXPECT_EQ(pool.Next(), 99);
  EXPECT_EQ(pool.Next(), 0);
  for (int32_t id = 1; id < 99; ++id) ASSERT_EQ(pool.Next(), id);
  EXPECT_EQ(pool.Next(), 100);
  EXPECT_EQ(pool.Next(), 101);
  EXPECT_EQ(random_.reads, std::vector<size_t>(100, sizeof(uint64_t)));
}

// When no random number can be had the keyboard is refused, never drawn in
// a known order: without an id no picture is made and nothing is recorded;
// a shuffle that cannot be drawn gives no picture and takes that case's
// layout away. The pool issues nothing meanwhile.
TEST_F(KnownRandomTest, NoKeyboardWithoutRandomBytes) {
  CPngSoftKeyboard kbd;
  KeyboardIdPool pool;
  random_.failing = true;
  EXPECT_EQ(kbd.BuildKeyboard(&pool), KeyboardIdPool::kNoId);
  std::string upper = "unset", lower = "unset";
  kbd.CreatePngs(&upper, &lower);
  EXPECT_EQ(upper, "");
  EXPECT_EQ(lower, "");
  kbd.intKeyPos(CPngSoftKeyboard::kUpperCase, kLayout, 40);
  EXPECT_EQ(KeyAt(kbd, KeyboardIdPool::kNoId, CPngSoftKeyboard::kUpperCase, 85, 75), "");

  // With random bytes again: a keyboard with both pictures, then a picture
  // whose shuffle cannot be drawn.
  SetKeyboardRandomSourceForTesting(nullptr);
  const int32_t id = kbd.BuildKeyboard(&pool);
  ASSERT_GE(id, 0);
  kbd.CreatePngs(&upper, &lower);
  ASSERT_FALSE(upper.empty());
  ASSERT_FALSE(lower.empty());
  ASSERT_NE(KeyAt(kbd, id, CPngSoftKeyboard::kUpperCase, 85, 75), "");
  SetKeyboardRandomSourceForTesting(&ReadKnownRandom);
  EXPECT_EQ(kbd.CreateUpperPng(), "");
  EXPECT_EQ(KeyAt(kbd, id, CPngSoftKeyboard::kUpperCase, 85, 75), "");
  EXPECT_NE(KeyAt(kbd, id, CPngSoftKeyboard::kLowerCase, 85, 75), "");

  // The failed draw issued no id: the other 99 come all the same.
  SetKeyboardRandomSourceForTesting(nullptr);
  std::set<int32_t> ids = {id};
  for (int i = 1; i < KeyboardIdPool::kRandomIds; ++i) ids.insert(pool.Next());
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_EQ(*ids.begin(), 0);
  EXPECT_EQ(*ids.rbegin(), 99);
}

TEST(CPngSoftKeyboardTest, KeyboardIdsNeverRepeat) {
  // The first hundred are 0 to 99 in some order, the rest count up; a pool
  // shared by two keyboard objects (one origin's keyboard dropped and made
  // anew) keeps them apart too.
  KeyboardIdPool pool;
  std::vector<int32_t> ids;
  for (int object = 0; object < 2; ++object) {
    CPngSoftKeyboard kbd;
    for (int i = 0; i < 75; ++i) ids.push_back(kbd.BuildKeyboard(&pool));
  }
  std::vector<int32_t> first(ids.begin(), ids.begin() + 100);
  std::sort(first.begin(), first.end());
  for (int32_t k = 0; k < 100; ++k) ASSERT_EQ(first[static_cast<size_t>(k)], k);
  for (size_t i = 100; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int32_t>(i));
  // Drawn in random order: the identity order has odds of 1 in 100!.
  EXPECT_FALSE(std::is_sorted(ids.begin(), ids.begin() + 100));

  // An object without a pool of the caller's has one of its own.
  CPngSoftKeyboard own;
  std::set<int32_t> mine;
  for (int i = 0; i < 150; ++i) mine.insert(own.BuildKeyboard());
  EXPECT_EQ(mine.size(), 150u);
}

TEST(CPngSoftKeyboardTest, AnEarlierPictureIsNeverReadThroughALaterLayout) {
  CPngSoftKeyboard kbd;
  const int32_t first = RecordKnownLayout(kbd);
  // 99 later keyboards, each with the layout read backwards.
  std::string backwards(kLayout, 40);
  std::reverse(backwards.begin(), backwards.end());
  for (size_t i = 1; i < CPngSoftKeyboard::kMaxLayouts; ++i) {
    ASSERT_NE(kbd.BuildKeyboard(), first);
    kbd.intKeyPos(CPngSoftKeyboard::kUpperCase, backwards.data(), 40);
  }
  EXPECT_EQ(KeyAt(kbd, first, CPngSoftKeyboard::kUpperCase, 85, 75), "9");
  // One more: the oldest layout goes, and its picture gives no key, not
  // another picture's.
  (void)kbd.BuildKeyboard();
  kbd.intKeyPos(CPngSoftKeyboard::kUpperCase, backwards.data(), 40);
  EXPECT_EQ(KeyAt(kbd, first, CPngSoftKeyboard::kUpperCase, 85, 75), "");
  EXPECT_EQ(KeyAt(kbd, first, CPngSoftKeyboard::kUpperCase, 1000, 100), "Backspace");
}

TEST(KeyArtworkTest, EveryVariableKeyHasArtwork) {
  for (const char* chars : {kCapital, kLower}) {
    for (const char* c = chars; *c != '\0'; ++c) {
      const KeyArtworkFile* file = KeyArtworkForKey(*c);
      ASSERT_NE(file, nullptr) << *c;
      EXPECT_GT(file->size, 8u);
      EXPECT_EQ(std::memcmp(file->data, "\x89PNG\r\n\x1a\n", 8), 0) << *c;
    }
  }
  EXPECT_NE(KeyArtworkForKey('a'), KeyArtworkForKey('A'));
  EXPECT_EQ(KeyArtworkForKey('!'), nullptr);
  EXPECT_EQ(KeyArtworkForKey(' '), nullptr);
  EXPECT_EQ(KeyArtworkFind(nullptr), nullptr);
  EXPECT_EQ(KeyArtworkFind("key_upper_a"), nullptr);
  EXPECT_NE(KeyArtworkFind(kKeyArtworkBackground), nullptr);
  EXPECT_NE(KeyArtworkFind(kKeyArtworkCaseOverlay), nullptr);
  size_t count = 0;
  const KeyArtworkFile* files = KeyArtworkFiles(&count);
  EXPECT_EQ(count, 68u);  // background, overlay, 10 digits, 52 letters, 4 marks
  for (size_t i = 1; i < count; ++i) EXPECT_LT(std::strcmp(files[i - 1].name, files[i].name), 0);
}

// --- the composed pictures ---

struct WandDeleter {
  void operator()(MagickWand* w) const { DestroyMagickWand(w); }
};
using Wand = std::unique_ptr<MagickWand, WandDeleter>;

Wand Decode(const unsigned char* data, size_t size) {
  MagickWandGenesis();  // idempotent; the keyboard sets MagickWand up too
  Wand wand(NewMagickWand());
  if (MagickReadImageBlob(wand.get(), data, size) == MagickFalse) return nullptr;
  return wand;
}

Wand DecodeArtwork(const KeyArtworkFile* file) {
  return file ? Decode(file->data, file->size) : nullptr;
}

std::vector<unsigned char> Pixels(MagickWand* wand, int x, int y, int w, int h) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  EXPECT_EQ(MagickExportImagePixels(wand, x, y, w, h, "RGB", CharPixel, rgb.data()), MagickTrue);
  return rgb;
}

// Decodes a picture returned by the keyboard and checks its frame: PNG,
// 1130 x 310, base64 on one line.
Wand DecodePicture(const std::string& text) {
  EXPECT_FALSE(text.empty());
  std::vector<unsigned char> png;
  EXPECT_TRUE(qntest::base64Decode(text, &png)) << "not one line of base64";
  if (png.size() < 8 || std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8) != 0) {
    ADD_FAILURE() << "not a PNG file";
    return nullptr;
  }
  Wand picture = Decode(png.data(), png.size());
  if (!picture) {
    ADD_FAILURE() << "picture does not decode";
    return nullptr;
  }
  EXPECT_EQ(MagickGetImageWidth(picture.get()), 1130u);
  EXPECT_EQ(MagickGetImageHeight(picture.get()), 310u);
  return picture;
}

// Checks that every slot of the picture shows, pixel for pixel, the artwork
// of the key the recorded layout puts there, that the layout uses each key
// of the case once, and that the rest of the picture is the background (with
// the overlay on the upper-case picture).
void ExpectPictureMatchesLayout(MagickWand* picture, const CPngSoftKeyboard& kbd, int32_t id,
                                int type) {
  const bool upper = type == CPngSoftKeyboard::kUpperCase;
  const std::string chars = upper ? kCapital : kLower;
  std::multiset<char> used;
  for (int i = 0; i < 40; ++i) {
    const Cell corner = SlotCorner(i);
    const std::string key = KeyAt(kbd, id, type, corner.x + 1, corner.y + 1);
    ASSERT_EQ(key.size(), 1u) << "slot " << i;
    used.insert(key[0]);
    Wand art = DecodeArtwork(KeyArtworkForKey(key[0]));
    ASSERT_TRUE(art) << key;
    ASSERT_EQ(Pixels(picture, corner.x, corner.y, 60, 50), Pixels(art.get(), 0, 0, 60, 50))
        << "slot " << i << " does not show key " << key;
  }
  EXPECT_EQ(used, std::multiset<char>(chars.begin(), chars.end()));
  // The colon and the three marks of the last row never move.
  EXPECT_EQ(KeyAt(kbd, id, type, 711, 191), ":");
  EXPECT_EQ(KeyAt(kbd, id, type, 571, 251), "<");
  EXPECT_EQ(KeyAt(kbd, id, type, 641, 251), ",");
  EXPECT_EQ(KeyAt(kbd, id, type, 711, 251), ">");

  Wand background = DecodeArtwork(KeyArtworkFind(kKeyArtworkBackground));
  ASSERT_TRUE(background);
  // Everything left of, above and right of the variable keys, but for the
  // case-switch key, comes from the background.
  EXPECT_EQ(Pixels(picture, 0, 0, 1130, 70), Pixels(background.get(), 0, 0, 1130, 70));
  EXPECT_EQ(Pixels(picture, 0, 70, 80, 240), Pixels(background.get(), 0, 70, 80, 240));
  EXPECT_EQ(Pixels(picture, 770, 70, 360, 60), Pixels(background.get(), 770, 70, 360, 60));
  EXPECT_EQ(Pixels(picture, 770, 180, 360, 130), Pixels(background.get(), 770, 180, 360, 130));
  Wand overlay = DecodeArtwork(KeyArtworkFind(kKeyArtworkCaseOverlay));
  ASSERT_TRUE(overlay);
  const std::vector<unsigned char> caseKey = Pixels(picture, 990, 130, 130, 50);
  EXPECT_EQ(caseKey, upper ? Pixels(overlay.get(), 0, 0, 130, 50)
                           : Pixels(background.get(), 990, 130, 130, 50));
  EXPECT_NE(Pixels(overlay.get(), 0, 0, 130, 50), Pixels(background.get(), 990, 130, 130, 50));
}

TEST(CPngSoftKeyboardTest, PicturesShowTheRecordedLayouts) {
  CPngSoftKeyboard kbd;
  std::set<std::string> digitOrders;
  for (int request = 0; request < 3; ++request) {
    const int32_t id = kbd.BuildKeyboard();
    const std::string upper = kbd.CreateUpperPng();
    const std::string lower = kbd.CreateLowerPng();
    Wand upperPicture = DecodePicture(upper);
    Wand lowerPicture = DecodePicture(lower);
    ASSERT_TRUE(upperPicture && lowerPicture);
    ExpectPictureMatchesLayout(upperPicture.get(), kbd, id, CPngSoftKeyboard::kUpperCase);
    ExpectPictureMatchesLayout(lowerPicture.get(), kbd, id, CPngSoftKeyboard::kLowerCase);
    std::string digits;
    for (int i = 0; i < 10; ++i)
      digits += KeyAt(kbd, id, CPngSoftKeyboard::kUpperCase, 81 + 70 * i, 71);
    EXPECT_NE(digits[0], '0');
    digitOrders.insert(digits);
  }
  // Three keyboards with one digit order would take odds of one in 10^11.
  EXPECT_GT(digitOrders.size(), 1u);
}

TEST(CPngSoftKeyboardTest, BothPicturesAtOnceShowTheRecordedLayouts) {
  CPngSoftKeyboard kbd;
  std::set<std::string> lowerOrders;
  for (int request = 0; request < 3; ++request) {
    const int32_t id = kbd.BuildKeyboard();
    std::string upper, lower;
    kbd.CreatePngs(&upper, &lower);
    Wand upperPicture = DecodePicture(upper);
    Wand lowerPicture = DecodePicture(lower);
    ASSERT_TRUE(upperPicture && lowerPicture);
    ExpectPictureMatchesLayout(upperPicture.get(), kbd, id, CPngSoftKeyboard::kUpperCase);
    ExpectPictureMatchesLayout(lowerPicture.get(), kbd, id, CPngSoftKeyboard::kLowerCase);
    // Each keyboard starts from the unshuffled order in both cases.
    EXPECT_NE(KeyAt(kbd, id, CPngSoftKeyboard::kUpperCase, 81, 71), "0");
    EXPECT_NE(KeyAt(kbd, id, CPngSoftKeyboard::kLowerCase, 81, 71), "0");
    std::string letters;
    for (int i = 0; i < 10; ++i)
      letters += KeyAt(kbd, id, CPngSoftKeyboard::kLowerCase, 81 + 70 * i, 131);
    lowerOrders.insert(letters);
  }
  EXPECT_GT(lowerOrders.size(), 1u);
  // Null outputs are allowed; the layouts are still recorded.
  const int32_t id = kbd.BuildKeyboard();
  kbd.CreatePngs(nullptr, nullptr);
  EXPECT_EQ(KeyAt(kbd, id, CPngSoftKeyboard::kUpperCase, 711, 191), ":");
  EXPECT_EQ(KeyAt(kbd, id, CPngSoftKeyboard::kLowerCase, 711, 191), ":");
}

TEST(CPngSoftKeyboardTest, EachKeyboardStartsFromTheUnshuffledOrder) {
  // Without BuildKeyboard between them, a second picture shuffles the
  // previous order again; BuildKeyboard resets it, so slot 0 never shows the
  // digit 0 right after it.
  CPngSoftKeyboard kbd;
  for (int request = 0; request < 30; ++request) {
    const int32_t id = kbd.BuildKeyboard();
    ASSERT_FALSE(kbd.CreateLowerPng().empty());
    ASSERT_NE(KeyAt(kbd, id, CPngSoftKeyboard::kLowerCase, 81, 71), "0");
  }
}

}  // namespace
