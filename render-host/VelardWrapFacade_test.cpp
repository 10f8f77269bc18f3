#include "render-host/VelardWrapFacade.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "VelardWrap/PasswordProtecter.h"
#include "VelardWrap/PublicKey.h"
#include "VelardWrap/VelardError.h"
#include "VelardWrap/VelardWrap.h"
#include "tests/support/test_support.h"

namespace {

// Picture positions whose key does not depend on the layout.
constexpr float kBackspaceX = 1000, kBackspaceY = 100;
// The tests rely on a column pitch of 70: x = 85 hits column 1, and 85 + 70 = 155 hits column 2.
constexpr float kSlot0X = 85, kSlot0Y = 75;  // row 1, column 1: a variable key
// Only 10 to the left of kSlot0X at the same height, so it also pins where the cell's left edge
// may lie.
constexpr float kGapX = 75, kGapY = 75;      // the gap left of that cell

constexpr char kOriginA[] = "https://a.test";
constexpr char kOriginB[] = "https://b.test";

class FacadeTest : public ::testing::Test {
 protected:
  // As render-host does at start: no protector exists before the mask.
  void SetUp() override { ASSERT_EQ(VelardWrapInitialize(), 1); }
  void TearDown() override {
    for (const char* origin : {"", kOriginA, kOriginB}) (void)facade_.UnInstance("", origin);
    g_VelardWrap_Protecters.clear();
  }

  // Returns the registry's own pointer, so a test can feed characters and read settings past the
  // facade. It is null for the empty id and must not be used after the registry is cleared.
  PasswordProtecter* init(const std::string& id) {
    facade_.InitInstance(id);
    return VelardWrapGetPasswordProtector(id);
  }

  int32_t buildKeyboard(const std::string& origin = std::string()) {
    int32_t kbdid = -1;
    std::string upper, lower;
    facade_.GetSoftKeyboard(&kbdid, &upper, &lower, origin);
    return kbdid;
  }

  VelardWrap facade_;
};

TEST_F(FacadeTest, InitInstanceCreatesOrEmptiesButNeverForTheEmptyId) {
  PasswordProtecter* p = init("pwd");
  ASSERT_NE(p, nullptr);
  // A setting placed before the second InitInstance, to tell emptying the characters from building
  // a new protector.
  p->setMaxLength(7);
  p->appendCharacter('a');
  p->appendCharacter('b');
  ASSERT_EQ(facade_.GetLength("pwd"), 2);

  // Again for the same id: same protector, characters gone, settings kept.
  EXPECT_EQ(init("pwd"), p);
  EXPECT_EQ(facade_.GetLength("pwd"), 0);
  EXPECT_EQ(p->getMaxLength(), 7u);

  facade_.InitInstance("");
  // Still only "pwd": the call with the empty id added no entry.
  EXPECT_EQ(g_VelardWrap_Protecters.size(), 1u);
  // Ids are exact: another letter case is another input.
  EXPECT_EQ(VelardWrapGetPasswordProtector("PWD"), nullptr);
}

TEST_F(FacadeTest, ClearEmptiesOnlyItsInput) {
  PasswordProtecter* a = init("a");
  PasswordProtecter* b = init("b");
  a->appendCharacter('x');
  b->appendCharacter('y');
  facade_.Clear("a");
  // An unknown id between the two checks: it must neither disturb "b" nor gain a protector of its
  // own.
  facade_.Clear("nobody");
  EXPECT_EQ(facade_.GetLength("a"), 0);
  EXPECT_EQ(facade_.GetLength("b"), 1);
  EXPECT_EQ(VelardWrapGetPasswordProtector("nobody"), nullptr);
}

TEST_F(FacadeTest, SetPropertyReachesEachSetterByExactName) {
  struct Case {
    const char* name;
    const char* value;
    std::function<std::string(const PasswordProtecter&)> read;
    const char* expected;
  };
  // Turns the numeric getters' results into text, so that text and number rows share one reader
  // type and one comparison.
  const auto num = [](uint32_t v) { return std::to_string(v); };
  const Case cases[] = {
      {"anti-replay-type", "random", [](auto& p) { return p.getAntiReplayType(); }, "random"},
      {"anti-replay-factor", "f00d", [](auto& p) { return p.getAntiReplayFactor(); }, "f00d"},
      {"algorithm", "sm2", [](auto& p) { return p.getAlgorithm(); }, "sm2"},
      {"account", "6222", [](auto& p) { return p.getAccount(); }, "6222"},
      {"salt", "pepper", [](auto& p) { return p.getSalt(); }, "pepper"},
      {"dictionary-filter", "abc|123", [](auto& p) { return p.getDictionaryFilter(); }, "abc|123"},
      {"accept-regexp", "[:digit:]+", [](auto& p) { return p.getAcceptRegexp(); }, "[:digit:]+"},
      {"required-content-type", "3", [&](auto& p) { return num(p.getRequiredContentType()); }, "3"},
      {"max-length", "12", [&](auto& p) { return num(p.getMaxLength()); }, "12"},
      {"min-length", "4", [&](auto& p) { return num(p.getMinLength()); }, "4"},
      {"degree-rule", "rule_5", [](auto& p) { return p.getDegreeRule(); }, "rule_5"},
      {"plaintext-convert-type", "x9.8", [](auto& p) { return p.getPlainTextConvertType(); },
       "x9.8"},
      {"cipher-format-type", "layer1_der_base64", [](auto& p) { return p.getCipherFormatType(); },
       "layer1_der_base64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts with a new protector, so a value set by an earlier row cannot make a later
    // one pass.
    g_VelardWrap_Protecters.clear();
    PasswordProtecter* p = init("pwd");
    ASSERT_NE(p, nullptr);
    const std::string before = c.read(*p);
    // The default must differ from the expected value; otherwise the row would pass even if the
    // setter were never reached.
    ASSERT_NE(before, c.expected);

    // A name in another letter case, or with a blank, changes nothing.
    std::string upper = c.name;
    // Shifts the first letter to upper case by ASCII distance, "algorithm" to "Algorithm". This
    // holds only while each name starts with a lower-case letter.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    facade_.SetProperty("pwd", upper, c.value);
    facade_.SetProperty("pwd", std::string(c.name) + " ", c.value);
    EXPECT_EQ(c.read(*p), before);

    facade_.SetProperty("pwd", c.name, c.value);
    EXPECT_EQ(c.read(*p), c.expected);
  }
}

// Leading white space and a sign are accepted, and reading stops at the first character that is no
// decimal digit: " 16abc" gives 16 and "0x20" gives 0. Results are limited to the signed 32-bit
// range and then stored unsigned, so -1 becomes 4294967295 and a large negative number becomes
// 2147483648, which is 2^31.
TEST_F(FacadeTest, NumericPropertiesTakeTheNumberOfTheText) {
  const struct {
    const char* value;
    uint32_t expected;
  } cases[] = {
      {" 16abc", 16},
      {"\t+9", 9},
      {"abc", 0},
      {"", 0},
      {"-1", 4294967295u},
      {"99999999999", 2147483647u},
      {"-99999999999", 2147483648u},
      {"0x20", 0},
  };
  PasswordProtecter* p = init("pwd");
  ASSERT_NE(p, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Sets a known 5 first. Without it, a row expecting 0 could not tell a stored 0 from a value
    // that was never written.
    facade_.SetProperty("pwd", "max-length", "5");
    facade_.SetProperty("pwd", "max-length", c.value);
    EXPECT_EQ(p->getMaxLength(), c.expected);
    facade_.SetProperty("pwd", "min-length", c.value);
    EXPECT_EQ(p->getMinLength(), c.expected);
    facade_.SetProperty("pwd", "required-content-type", c.value);
    EXPECT_EQ(p->getRequiredContentType(), c.expected);
  }
}

TEST_F(FacadeTest, SetPropertyWithoutProtectorCreatesNothing) {
  facade_.SetProperty("ghost", "max-length", "3");
  facade_.SetProperty("", "algorithm", "sm2");
  // Covers both kinds of missing protector, an unknown id and the empty id: neither call may
  // register one.
  EXPECT_TRUE(g_VelardWrap_Protecters.empty());
}

TEST_F(FacadeTest, SetKeyInstallsByLayerAndKeepsTheOldKeyOnRejection) {
  // rsa-modulus-hex takes the modulus as it stands (512 bits at least).
  const std::string good1 = "C0FFEE" + std::string(128, '1');
  // 7 + 128 = 135 hexadecimal digits, or 540 bits, which is above the minimum. It differs from
  // good1, so keys installed in swapped layers would show.
  const std::string good2 = "BADC0DE" + std::string(128, '3');
  PasswordProtecter* p = init("pwd");
  ASSERT_NE(p, nullptr);

  EXPECT_EQ(facade_.SetKey("pwd", 0, "rsa-modulus-hex", good1), 0);
  // The key type is accepted in upper case, unlike property names, which must match exactly.
  EXPECT_EQ(facade_.SetKey("pwd", 1, "RSA-MODULUS-HEX", good2), 0);
  ASSERT_NE(p->getLayer1Key(), nullptr);
  ASSERT_NE(p->getLayer2Key(), nullptr);
  EXPECT_STREQ(p->getLayer1Key()->getRSAKeyModulus(), good1.c_str());
  EXPECT_STREQ(p->getLayer2Key()->getRSAKeyModulus(), good2.c_str());

  // Refused keys report their code and leave the installed ones.
  EXPECT_EQ(facade_.SetKey("pwd", 0, "sm2-hex", "not,a point"), ERROR_PK_REGEXP_FAIL);
  EXPECT_EQ(facade_.SetKey("pwd", 1, "rsa-der-base64", "AAAA"), ERROR_NO_IMPLEMENT);
  EXPECT_EQ(facade_.SetKey("pwd", 0, "rsa-modulus", good1), ERROR_PK_UNKNOWN_TYPE);
  EXPECT_EQ(facade_.SetKey("pwd", 1, "", ""), ERROR_PK_UNKNOWN_TYPE);
  EXPECT_EQ(facade_.SetKey("pwd", 0, "rsa-modulus-hex", ""), ERROR_PK_BITS_TOO_FEW);
  EXPECT_EQ(facade_.SetKey("pwd", 1, "rsa-modulus-hex", "FF"), ERROR_PK_BITS_TOO_FEW);
  // Six refusals later, three for each layer, both layers must still hold the moduli installed at
  // the start.
  EXPECT_STREQ(p->getLayer1Key()->getRSAKeyModulus(), good1.c_str());
  EXPECT_STREQ(p->getLayer2Key()->getRSAKeyModulus(), good2.c_str());

  // Layers other than 0 and 1 check the key but install nothing.
  const PublicKey* key1 = p->getLayer1Key();
  const PublicKey* key2 = p->getLayer2Key();
  EXPECT_EQ(facade_.SetKey("pwd", 2, "rsa-modulus-hex", good1), 0);
  EXPECT_EQ(facade_.SetKey("pwd", -1, "rsa-modulus-hex", good1), 0);
  // The key is checked before the layer is looked at, so a bad key reports its error even where a
  // good one would not be installed.
  EXPECT_EQ(facade_.SetKey("pwd", 2, "sm2-hex", "x"), ERROR_PACKAGE_INVALID);
  // Compares pointers, not moduli: good1 is already the layer-1 key, so an unwanted second install
  // would leave the same text and go unnoticed.
  EXPECT_EQ(p->getLayer1Key(), key1);
  EXPECT_EQ(p->getLayer2Key(), key2);

  // No protector: refused as no value, even for a good key.
  EXPECT_EQ(facade_.SetKey("ghost", 0, "sm2-hex", "x"), kVelardWrapNoValue);
  // The protector is looked up before the key is checked. "x" as sm2-hex gives
  // ERROR_PACKAGE_INVALID when a protector exists, but kVelardWrapNoValue for "ghost".
  EXPECT_EQ(facade_.SetKey("", 0, "rsa-modulus-hex", good1), kVelardWrapNoValue);
}

TEST_F(FacadeTest, ReadsWithoutProtectorReportNothing) {
  for (const char* id : {"", "ghost"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(facade_.GetLength(id), 0);
    EXPECT_EQ(facade_.Verify(id), 0);
    EXPECT_EQ(facade_.GetDegree(id), nullptr);
    EXPECT_EQ(facade_.getMeasureValue(id), nullptr);

    // Both outputs start with values the call must not confuse: code must change from 0 to
    // kVelardWrapNoValue, and the message must keep its text.
    int code = 0;
    char message[kVelardWrapMessageSize] = "untouched";
    EXPECT_EQ(facade_.getValue(id, &code, message), nullptr);
    EXPECT_EQ(code, kVelardWrapNoValue);
    EXPECT_STREQ(message, "untouched");
  }
  VelardWrap::FreeMemory(nullptr);
  EXPECT_TRUE(g_VelardWrap_Protecters.empty());
}

TEST_F(FacadeTest, ReadsGiveTheProtectorsAnswersAsOwnedCopies) {
  PasswordProtecter* p = init("pwd");
  ASSERT_NE(p, nullptr);
  VelardWrapText degree(facade_.GetDegree("pwd"));
  ASSERT_NE(degree, nullptr);
  EXPECT_STREQ(degree.get(), "empty");
  // The empty password fails the content check.
  EXPECT_EQ(facade_.Verify("pwd"), -1);

  for (char c : std::string("Ab1!Ab1!")) p->appendCharacter(c);
  EXPECT_EQ(facade_.GetLength("pwd"), 8);
  EXPECT_EQ(facade_.Verify("pwd"), 0);
  degree.reset(facade_.GetDegree("pwd"));
  ASSERT_NE(degree, nullptr);
  EXPECT_EQ(p->getDegree(), degree.get());
  EXPECT_STRNE(degree.get(), "empty");

  VelardWrapText measure(facade_.getMeasureValue("pwd"));
  ASSERT_NE(measure, nullptr);
  // The engine's bare MD5("Ab1!Ab1!") (printf 'Ab1!Ab1!' | md5sum) reaches
  // the caller only keyed.
  EXPECT_EQ(p->getMeasureValue(), "B73A1F9C74269113D601BF1C84446D7B");
  EXPECT_EQ(std::strspn(measure.get(), "0123456789ABCDEF"), 32u);
  EXPECT_EQ(std::strlen(measure.get()), 32u);
  EXPECT_STRNE(measure.get(), "B73A1F9C74269113D601BF1C84446D7B");

  // A verification failure below -1 keeps its sign through the widening.
  facade_.SetProperty("pwd", "accept-regexp", "[:digit:]+");
  EXPECT_EQ(facade_.Verify("pwd"), -3);
}

TEST_F(FacadeTest, GetValueReportsTheEngineCodeAndMessage) {
  PasswordProtecter* p = init("pwd");
  ASSERT_NE(p, nullptr);
  for (char c : std::string("abc123")) p->appendCharacter(c);
  // No public key.
  int code = 0;
  char message[kVelardWrapMessageSize] = {};
  EXPECT_EQ(facade_.getValue("pwd", &code, message), nullptr);
  // Compared with the protector's own error, not a fixed number: what matters here is that the
  // facade passes the code on unchanged, both as a number and in the message.
  EXPECT_EQ(code, p->getError());
  EXPECT_NE(code, 0);
  EXPECT_EQ(std::string(message), "error code:" + std::to_string(code));

  // Refused by the content check: too short.
  facade_.SetProperty("pwd", "min-length", "6");
  // Drops "abc123", which has exactly the 6 characters required, so that the single 'a' added next
  // is too short.
  facade_.Clear("pwd");
  p->appendCharacter('a');
  // Removes the first call's text, so the message checked below can only come from the second
  // call.
  std::memset(message, 0, sizeof message);
  EXPECT_EQ(facade_.getValue("pwd", &code, message), nullptr);
  // There is still no public key, so this code also shows that the content check is reported ahead
  // of the missing key.
  EXPECT_EQ(code, ERROR_CV_TOO_SHORT);
  EXPECT_STREQ(message, "error code:302");
}

TEST_F(FacadeTest, GetValueReturnsTheCipherTextTheServerCanOpen) {
  qn::UniquePtr<EVP_PKEY> rsa = qntest::makeRsaKey(1024);
  ASSERT_TRUE(rsa);
  PasswordProtecter* p = init("pwd");
  ASSERT_NE(p, nullptr);
  // These settings make the plain text predictable: a fixed factor, a known layout and PKCS #1
  // padding that the test can remove with the private key.
  facade_.SetProperty("pwd", "algorithm", "rsa-pkcs1");
  facade_.SetProperty("pwd", "anti-replay-type", "random");
  facade_.SetProperty("pwd", "anti-replay-factor", "0123456789");
  facade_.SetProperty("pwd", "plaintext-convert-type", "anti-replay-colon");
  // Only the modulus is handed over; the private half stays in the test to open the result.
  ASSERT_EQ(facade_.SetKey("pwd", 0, "rsa-modulus-hex", qntest::rsaModulusHex(rsa.get())), 0);
  const std::string password = "s3cret!!";
  for (char c : password) p->appendCharacter(c);

  // Starts at -1, so the 0 expected below proves that getValue wrote it.
  int code = -1;
  char message[kVelardWrapMessageSize] = {};
  // code and message may be left out.
  VelardWrapText value(facade_.getValue("pwd", nullptr, nullptr));
  EXPECT_NE(value, nullptr);
  // A second read of the same input still succeeds: getValue does not use up the characters.
  value.reset(facade_.getValue("pwd", &code, message));
  ASSERT_NE(value, nullptr) << message;
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(message, "");

  qntest::Bytes cipher;
  // No cipher-format-type was set, and the text returned is plain hexadecimal.
  ASSERT_TRUE(qntest::hexDecode(value.get(), &cipher));
  SecureBytes plain;
  // The cipher text itself is not compared, since PKCS #1 encryption padding is random; decrypting
  // is what gives a fixed result to check.
  ASSERT_TRUE(qntest::rsaDecrypt(rsa.get(), qntest::RsaPadding::kPkcs1, cipher, &plain));
  // "anti-replay-colon" lays out factor ":" password.
  EXPECT_EQ(std::string(plain.begin(), plain.end()), "0123456789:" + password);
}

TEST_F(FacadeTest, KeyPressesNeedAKeyboardAKeyAndAProtector) {
  PasswordProtecter* p = init("pwd");
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(VelardWrap::HasSoftKeyboard());
  EXPECT_FALSE(facade_.SetPngSoftKeybordPosition("pwd", 0, 1, kSlot0X, kSlot0Y));
  EXPECT_FALSE(facade_.SetPngSoftKeybordPosition("pwd", 0, 1, kBackspaceX, kBackspaceY));

  int32_t kbdid = -1;
  std::string upper, lower;
  facade_.GetSoftKeyboard(&kbdid, &upper, &lower);
  EXPECT_TRUE(VelardWrap::HasSoftKeyboard());
  EXPECT_GE(kbdid, 0);
  EXPECT_LT(kbdid, 100);
  // Base64 of a PNG file starts with the encoded signature.
  EXPECT_EQ(upper.rfind("iVBORw0KGgo", 0), 0u);
  EXPECT_EQ(lower.rfind("iVBORw0KGgo", 0), 0u);
  EXPECT_NE(upper, lower);

  for (int nType : {1, 0}) {
    SCOPED_TRACE(nType);
    facade_.Clear("pwd");
    EXPECT_TRUE(facade_.SetPngSoftKeybordPosition("pwd", kbdid, nType, kSlot0X, kSlot0Y));
    EXPECT_TRUE(facade_.SetPngSoftKeybordPosition("pwd", kbdid, nType, kSlot0X + 70, kSlot0Y));
    EXPECT_EQ(facade_.GetLength("pwd"), 2);
    EXPECT_TRUE(facade_.SetPngSoftKeybordPosition("pwd", kbdid, nType, kBackspaceX, kBackspaceY));
    EXPECT_EQ(facade_.GetLength("pwd"), 1);
    EXPECT_FALSE(facade_.SetPngSoftKeybordPosition("pwd", kbdid, nType, kGapX, kGapY));
    EXPECT_FALSE(facade_.SetPngSoftKeybordPosition("pwd", kbdid, nType, 1000, 150));
    EXPECT_EQ(facade_.GetLength("pwd"), 1);
  }

  // The row-0 symbols are fixed: "!" sits at column 0, "@" at column 1.
  facade_.Clear("pwd");
  EXPECT_TRUE(facade_.SetPngSoftKeybordPosition("pwd", kbdid, 0, 11, 11));
  EXPECT_TRUE(facade_.SetPngSoftKeybordPosition("pwd", kbdid, 0, 81, 11));
  VelardWrapText measure(facade_.getMeasureValue("pwd"));
  // Keyed: not MD5("!@") (printf '!@' | md5sum), which a page could compute.
  ASSERT_NE(measure, nullptr);
  EXPECT_EQ(std::strlen(measure.get()), 32u);
  EXPECT_EQ(std::strspn(measure.get(), "0123456789ABCDEF"), 32u);
  EXPECT_STRNE(measure.get(), "4EBCAE6550482E3F4065AD9DF472E5CB");

  // A keyboard id without layout, and an id without protector, give false.
  const int32_t other = (kbdid + 1) % 100;
  EXPECT_FALSE(facade_.SetPngSoftKeybordPosition("pwd", other, 0, kSlot0X, kSlot0Y));
  EXPECT_FALSE(facade_.SetPngSoftKeybordPosition("ghost", kbdid, 0, kSlot0X, kSlot0Y));
  EXPECT_FALSE(facade_.SetPngSoftKeybordPosition("", kbdid, 0, kBackspaceX, kBackspaceY));
  EXPECT_EQ(facade_.GetLength("pwd"), 2);
}

TEST_F(FacadeTest, UnInstanceOfAnyIdDropsTheKeyboardForEveryInput) {
  init("a");
  init("b");
  const int32_t kbdid = buildKeyboard();
  // Gives "b" one character, which the later checks use to see whether a click got through.
  ASSERT_TRUE(facade_.SetPngSoftKeybordPosition("b", kbdid, 0, kSlot0X, kSlot0Y));

  EXPECT_EQ(facade_.UnInstance("a"), 1);
  EXPECT_EQ(VelardWrapGetPasswordProtector("a"), nullptr);
  EXPECT_FALSE(VelardWrap::HasSoftKeyboard());
  EXPECT_FALSE(facade_.SetPngSoftKeybordPosition("b", kbdid, 0, kSlot0X, kSlot0Y));
  EXPECT_FALSE(facade_.SetPngSoftKeybordPosition("b", kbdid, 0, kBackspaceX, kBackspaceY));
  // The Backspace click without a keyboard must not delete, so the one character is still there.
  EXPECT_EQ(facade_.GetLength("b"), 1);

  // A new keyboard brings key presses back.
  const int32_t next = buildKeyboard();
  // Backspace has the same position in every layout, so the result is known although the keyboard
  // is new.
  EXPECT_TRUE(facade_.SetPngSoftKeybordPosition("b", next, 0, kBackspaceX, kBackspaceY));
  EXPECT_EQ(facade_.GetLength("b"), 0);

  // An id without protector drops it too and reports 0.
  EXPECT_EQ(facade_.UnInstance("ghost"), 0);
  // The keyboard built for the previous step was still there, so this shows that an unknown id
  // removes it.
  EXPECT_FALSE(VelardWrap::HasSoftKeyboard());
  // Here no keyboard is left to drop; removing the protector must work without one.
  EXPECT_EQ(facade_.UnInstance("b"), 1);
  EXPECT_TRUE(g_VelardWrap_Protecters.empty());
}

TEST_F(FacadeTest, MeasureValuesCompareWithinAnOriginOnly) {
  // The same password in two inputs: the same value in one origin, another
  // in another origin; another password, another value.
  for (const char* id : {"a", "b", "c"}) {
    PasswordProtecter* p = init(id);
    ASSERT_NE(p, nullptr);
    p->appendCharacter('x');
    if (std::string(id) != "c") p->appendCharacter('y');
  }
  const auto measure = [this](const char* id, const char* origin) {
    VelardWrapText text(facade_.getMeasureValue(id, origin));
    return text ? std::string(text.get()) : std::string("(none)");
  };
  EXPECT_EQ(measure("a", kOriginA), measure("b", kOriginA));
  EXPECT_NE(measure("a", kOriginA), measure("a", kOriginB));
  EXPECT_EQ(measure("a", kOriginB), measure("b", kOriginB));
  EXPECT_NE(measure("a", kOriginA), measure("c", kOriginA));
  EXPECT_EQ(measure("ghost", kOriginA), "(none)");
}

TEST_F(FacadeTest, EachOriginHasKeyboardsOfItsOwn) {
  // Inputs of two origins (their registry keys), and A's keyboard.
  init("a");
  init("b");
  const int32_t kbdA = buildKeyboard(kOriginA);
  ASSERT_TRUE(facade_.SetPngSoftKeybordPosition("a", kbdA, 0, kSlot0X, kSlot0Y, kOriginA));
  const VelardWrapText before(facade_.getMeasureValue("a"));
  // B's keyboards take every id of 0 to 99, A's among them; none reaches A.
  std::set<int32_t> idsB;
  for (int i = 0; i < 100; ++i) idsB.insert(buildKeyboard(kOriginB));
  ASSERT_EQ(idsB.count(kbdA), 1u);
  facade_.Clear("a");
  ASSERT_TRUE(facade_.SetPngSoftKeybordPosition("a", kbdA, 0, kSlot0X, kSlot0Y, kOriginA));
  const VelardWrapText after(facade_.getMeasureValue("a"));
  EXPECT_STREQ(before.get(), after.get()) << "A's click read through another layout";
  // A's keyboard serves A's clicks only.
  EXPECT_FALSE(facade_.SetPngSoftKeybordPosition("b", kbdA, 0, kBackspaceX, kBackspaceY, ""));

  // B's uninst drops B's keyboard, not A's.
  EXPECT_EQ(facade_.UnInstance("b", kOriginB), 1);
  EXPECT_FALSE(VelardWrap::HasSoftKeyboard(kOriginB));
  EXPECT_TRUE(VelardWrap::HasSoftKeyboard(kOriginA));
  EXPECT_TRUE(facade_.SetPngSoftKeybordPosition("a", kbdA, 0, kSlot0X, kSlot0Y, kOriginA));
  EXPECT_EQ(facade_.GetLength("a"), 2);
  // B's next keyboard has an id B never had, though B's keyboard was dropped.
  EXPECT_EQ(idsB.count(buildKeyboard(kOriginB)), 0u);
}

}  // namespace
