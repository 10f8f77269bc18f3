#include "VelardWrap/PasswordProtecter.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VelardWrap/PublicKey.h"
#include "VelardWrap/VelardWrap.h"

// Reaches the protector's stored bytes and lock.
class PasswordProtecterTestPeer {
 public:
  // Returns the masked bytes as they are held, copied so that later typing does not change the
  // result. It does not take the lock itself.
  static std::vector<unsigned char> storedBytes(const PasswordProtecter& p) {
    return std::vector<unsigned char>(p.content.begin(), p.content.end());
  }
  // The unmasked copy is one byte longer than the content because of its terminator. That byte is
  // checked and then dropped, while zero bytes inside the password are kept.
  static std::string unmasked(const PasswordProtecter& p) {
    SecureBytes copy = p.unmaskedCopy();
    EXPECT_EQ(copy.size(), p.content.size() + 1);
    EXPECT_EQ(copy.back(), 0) << "copy must be NUL-terminated";
    return std::string(copy.begin(), copy.end() - 1);
  }
  // Returns the protector's own lock, not a copy, so holding it here really blocks the protector's
  // writers.
  static ReaderWriterLock& lock(PasswordProtecter& p) { return p.lock; }
};

namespace {

// Eight distinct nonzero bytes: a wrong position gives a wrong stored byte, and no character can
// be stored unchanged.
const unsigned char kMask[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Feeds characters one at a time, so the maximum length applies to each and excess ones are
// dropped without a sign to the caller.
void type(PasswordProtecter& p, const std::string& text) {
  for (char c : text) p.appendCharacter(c);
}

// Installs a known mask for the test and restores the previous one.
class ProtecterTest : public ::testing::Test {
 protected:
  // The member p is already constructed when this runs, which is harmless because it holds no
  // characters yet. The mask must not change between storing and unmasking.
  void SetUp() override {
    for (int i = 0; i < 8; ++i) {
      saved_[i] = G_VelardWrap_X[i];
      G_VelardWrap_X[i] = kMask[i];
    }
  }
  // The mask is shared by the whole process, so leaving the test value in place would reach tests
  // outside this fixture.
  void TearDown() override {
    for (int i = 0; i < 8; ++i) G_VelardWrap_X[i] = saved_[i];
  }

  PasswordProtecter p{PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD};

 private:
  unsigned char saved_[8];
};

// A key that records when it is destroyed.
class TrackedKey : public PublicKey {
 public:
  TrackedKey(std::vector<std::string>* log, std::string name)
      : PublicKey("rsa-modulus-hex", "C3"), log_(log), name_(std::move(name)) {}
  // Runs when the protector deletes the key through a PublicKey pointer, so the log shows the real
  // moment and order of destruction. The log must outlive the key.
  ~TrackedKey() override { log_->push_back(name_); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

TEST_F(ProtecterTest, NewProtecterHasDefaults) {
  EXPECT_EQ(p.getObjectType(), PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
  EXPECT_EQ(p.getAntiReplayType(), "timestamp");
  EXPECT_EQ(p.getAntiReplayFactor(), "");
  EXPECT_EQ(p.getAlgorithm(), "");
  EXPECT_EQ(p.getAccount(), "");
  EXPECT_EQ(p.getSalt(), "");
  EXPECT_EQ(p.getDictionaryFilter(), "");
  EXPECT_EQ(p.getAcceptRegexp(), "[:print:]+");
  EXPECT_EQ(p.getDegreeRule(), "rule_3");
  EXPECT_EQ(p.getPlainTextConvertType(), "none");
  EXPECT_EQ(p.getCipherFormatType(), "layer1_raw_hex");
  EXPECT_EQ(p.getRequiredContentType(), 0u);
  EXPECT_EQ(p.getMaxLength(), 15u);
  EXPECT_EQ(p.getMinLength(), 0u);
  EXPECT_EQ(p.getLayer1Key(), nullptr);
  EXPECT_EQ(p.getLayer2Key(), nullptr);
  // Zero means no reading was taken. The default type is time-based, but there is no factor yet
  // whose arrival could be timed.
  EXPECT_EQ(p.getAntiReplayBaseTime(), 0);
  EXPECT_EQ(p.getLength(), 0u);
  EXPECT_EQ(p.getError(), 0);
}

TEST_F(ProtecterTest, CheckedSettersKeepTextAsGivenAndIgnoreUnknownText) {
  struct Step {
    const char* value;
    const char* expected;
  };
  const Step algorithmSteps[] = {
      {"SM2_With_SM2", "SM2_With_SM2"},
      {"rsa-pkcs1", "rsa-pkcs1"},
      {"rsa", "rsa-pkcs1"},
      {"", "rsa-pkcs1"},
      {"RSA-KEYOU_WITH_RSA-RC4", "RSA-KEYOU_WITH_RSA-RC4"},
      {"sm2_with_rsa-rc4", "sm2_with_rsa-rc4"},
  };
  for (const Step& s : algorithmSteps) {
    SCOPED_TRACE(std::string("after algorithm ") + s.value);
    p.setAlgorithm(s.value);
    EXPECT_EQ(p.getAlgorithm(), s.expected);
  }
  const Step typeSteps[] = {
      {"RANDOM", "RANDOM"},
      {"bogus", "RANDOM"},
      {"Random-Colon-Timestamp", "Random-Colon-Timestamp"},
      {"", "Random-Colon-Timestamp"},
      {"timestamp", "timestamp"},
  };
  for (const Step& s : typeSteps) {
    SCOPED_TRACE(std::string("after anti-replay type ") + s.value);
    p.setAntiReplayType(s.value);
    EXPECT_EQ(p.getAntiReplayType(), s.expected);
  }
}

// The unchecked setters store what they are given, and the next call that
// reads a setting uses the latest value: a setting changed after typing
// changes the next check's outcome, both ways.
TEST_F(ProtecterTest, UncheckedSettingsTakeEffectAtTheNextCall) {
  type(p, "bb12");
  struct Step {
    const char* name;
    void (*set)(PasswordProtecter&);
    int code;  // of verify() right after
  };
  const Step steps[] = {
      {"minimum above the length", [](PasswordProtecter& q) { q.setMinLength(5); },
       ERROR_CV_TOO_SHORT},
      {"minimum met", [](PasswordProtecter& q) { q.setMinLength(4); }, 0},
      {"digits only", [](PasswordProtecter& q) { q.setAcceptRegexp("[:digit:]+"); },
       ERROR_CV_NOT_ACCEPT},
      {"printable", [](PasswordProtecter& q) { q.setAcceptRegexp("[:print:]+"); }, 0},
      {"the password forbidden", [](PasswordProtecter& q) { q.setDictionaryFilter("a,BB12"); },
       ERROR_CV_DICTIONARY_PASSWORD},
      {"other words forbidden", [](PasswordProtecter& q) { q.setDictionaryFilter("a,bb"); }, 0},
      {"punctuation required", [](PasswordProtecter& q) { q.setRequiredContentType(7); },
       ERROR_CV_TYPE_NO_MATCH},
      {"digit and letter required", [](PasswordProtecter& q) { q.setRequiredContentType(3); }, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.set(p);
    (void)p.verify();
    EXPECT_EQ(p.getError(), s.code);
  }

  // The degree rule is read at each rating: rule 5 forbids fewer than eight
  // characters, an unknown rule rates as rule 3.
  p.setDegreeRule("rule_5");
  EXPECT_EQ(p.getDegree(), "forbid");
  p.setDegreeRule("rule_9");
  EXPECT_EQ(p.getDegreeRule(), "rule_9");
  EXPECT_NE(p.getDegree(), "forbid");
}

// No setter touches the error code: the outcome of the last call stays
// readable after any of them, a failure as well as a success.
TEST_F(ProtecterTest, SettersLeaveTheLastOutcome) {
  type(p, "abc");
  p.setMinLength(9);
  (void)p.verify();
  ASSERT_EQ(p.getError(), ERROR_CV_TOO_SHORT);
  p.setDegreeRule("rule_9");
  p.setCipherFormatType("layer1_raw");
  p.setPlainTextConvertType("no-such-layout");
  p.setAccount("6222020200112233445");
  p.setSalt("pepper");
  p.setDictionaryFilter("a,bb");
  p.setAcceptRegexp("[:digit:]+");
  p.setRequiredContentType(7);
  p.setMinLength(4294967295u);
  EXPECT_EQ(p.getError(), ERROR_CV_TOO_SHORT);
  // Texts come back byte for byte, unknown names included: the engine
  // judges them when it uses them (getValue), not when they are set.
  EXPECT_EQ(p.getCipherFormatType(), "layer1_raw");
  EXPECT_EQ(p.getPlainTextConvertType(), "no-such-layout");
  EXPECT_EQ(p.getAccount(), "6222020200112233445");
  EXPECT_EQ(p.getSalt(), "pepper");
  EXPECT_EQ(p.getMinLength(), 4294967295u);

  p.setMinLength(0);
  p.setAcceptRegexp("[:print:]+");
  p.setRequiredContentType(0);
  (void)p.verify();
  ASSERT_EQ(p.getError(), 0);
  p.setSalt("");
  p.setAccount("");
  EXPECT_EQ(p.getError(), 0);
}

TEST_F(ProtecterTest, AntiReplayClockFollowsTypeAndFactor) {
  // No factor yet: a time-based type records nothing.
  p.setAntiReplayType("timestamp");
  EXPECT_EQ(p.getAntiReplayBaseTime(), 0);

  // Readings on both sides of the call bound the stored time, which avoids guessing the exact
  // second.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  p.setAntiReplayFactor("1700000000000");
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_GE(p.getAntiReplayBaseTime(), before);
  EXPECT_LE(p.getAntiReplayBaseTime(), after);

  p.setAntiReplayType("random");
  EXPECT_EQ(p.getAntiReplayBaseTime(), 0);
  // Under "random" a new factor takes no clock reading.
  p.setAntiReplayFactor("nonce");
  EXPECT_EQ(p.getAntiReplayBaseTime(), 0);

  // Switching back to a time-based type with a factor set reads the clock.
  p.setAntiReplayType("RANDOM-COLON-TIMESTAMP");
  // The reading was zero just before, so a value not older than the first reading shows that
  // switching the type alone took a new one.
  EXPECT_GE(p.getAntiReplayBaseTime(), before);

  // An unknown type changes neither the type nor the clock.
  p.setAntiReplayType("random");
  p.setAntiReplayType("clock");
  EXPECT_EQ(p.getAntiReplayType(), "random");
  EXPECT_EQ(p.getAntiReplayBaseTime(), 0);
}

TEST_F(ProtecterTest, CharactersAreStoredMaskedByPosition) {
  // Ten bytes, so positions wrap around the mask; zero and 0xFF included.
  const std::string typed("p@ss\x00\xFFword", 10);
  // The text is built with an explicit length because it contains a zero byte, and typing must
  // carry it through like any other character.
  type(p, typed);
  ASSERT_EQ(p.getLength(), 10u);

  const std::vector<unsigned char> stored = PasswordProtecterTestPeer::storedBytes(p);
  ASSERT_EQ(stored.size(), typed.size());
  for (size_t i = 0; i < typed.size(); ++i) {
    const unsigned char plain = static_cast<unsigned char>(typed[i]);
    // The mask is applied from its last byte backwards and repeats after eight. Position 0 uses
    // 0x88, so 'p' (0x70) is stored as 0xF8; position 7 uses 0x11, and position 8 uses 0x88 again.
    EXPECT_EQ(stored[i], plain ^ kMask[7 - i % 8]) << "position " << i;
    EXPECT_NE(stored[i], plain) << "position " << i;
  }
  EXPECT_EQ(PasswordProtecterTestPeer::unmasked(p), typed);
}

TEST_F(ProtecterTest, ZeroMaskStoresPlainCharacters) {
  // XOR with zero changes nothing, so the stored bytes equal the typed ones. TearDown puts the
  // earlier mask back.
  for (unsigned char& b : G_VelardWrap_X) b = 0;
  type(p, "abc");
  EXPECT_EQ(PasswordProtecterTestPeer::storedBytes(p), (std::vector<unsigned char>{'a', 'b', 'c'}));
  EXPECT_EQ(PasswordProtecterTestPeer::unmasked(p), "abc");
}

TEST_F(ProtecterTest, MaskDependsOnlyOnPosition) {
  // Reaches "abd" by two routes. The retyped 'd' again lands at position 2 and is masked with
  // 0x66, so both protectors must hold identical bytes.
  PasswordProtecter direct(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
  type(p, "abc");
  p.deleteLastCharacter();
  p.appendCharacter('d');
  type(direct, "abd");
  EXPECT_EQ(PasswordProtecterTestPeer::storedBytes(p),
            PasswordProtecterTestPeer::storedBytes(direct));
}

TEST_F(ProtecterTest, MaximumLengthLimitsOnlyLaterAppends) {
  type(p, "0123456789ABCDEF");  // 16 characters, default maximum 15
  EXPECT_EQ(p.getLength(), 15u);
  EXPECT_EQ(p.getError(), 0);
  EXPECT_EQ(PasswordProtecterTestPeer::unmasked(p), "0123456789ABCDE");

  p.clear();
  p.setMaxLength(6);
  type(p, "abcdef");
  p.setMaxLength(4);
  EXPECT_EQ(p.getLength(), 6u) << "lowering the maximum keeps what was entered";
  p.appendCharacter('g');
  EXPECT_EQ(p.getLength(), 6u);
  // Two deletions go from six characters to four, which equals the new maximum, so 'g' is still
  // refused. A third deletion makes room and 'h' is stored.
  p.deleteLastCharacter();
  p.deleteLastCharacter();
  p.appendCharacter('g');
  EXPECT_EQ(p.getLength(), 4u) << "still at the maximum after two deletions";
  p.deleteLastCharacter();
  p.appendCharacter('h');
  EXPECT_EQ(PasswordProtecterTestPeer::unmasked(p), "abch");

  PasswordProtecter none(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
  // Zero is a real limit that admits nothing, not a sign for unlimited.
  none.setMaxLength(0);
  type(none, "abc");
  EXPECT_EQ(none.getLength(), 0u);
}

TEST_F(ProtecterTest, DeleteAndClearResetTheErrorAndKeepStorage) {
  p.deleteLastCharacter();
  EXPECT_EQ(p.getLength(), 0u);
  EXPECT_EQ(p.getError(), 0);

  // Failing verify puts a code in place first; otherwise the checks that follow could not tell a
  // reset from a code that was zero all along.
  EXPECT_EQ(p.verify(), -1);
  EXPECT_EQ(p.getError(), ERROR_CV_EMPTY);
  p.deleteLastCharacter();
  EXPECT_EQ(p.getError(), 0) << "a character operation resets the code";

  EXPECT_EQ(p.verify(), -1);
  p.appendCharacter('a');
  EXPECT_EQ(p.getError(), 0);

  type(p, "bcdefgh");
  EXPECT_EQ(p.verify(), 0);
  // The eight characters passed with no minimum. Raising it makes verify fail, so clear has both a
  // code and some content to remove.
  p.setMinLength(20);
  EXPECT_EQ(p.verify(), -2);
  p.clear();
  EXPECT_EQ(p.getError(), 0);
  EXPECT_EQ(p.getLength(), 0u);
  EXPECT_EQ(PasswordProtecterTestPeer::unmasked(p), "");
}

TEST_F(ProtecterTest, KeysAreOwnedAndReplacedKeysDestroyedAtOnce) {
  std::vector<std::string> destroyed;
  {
    PasswordProtecter owner(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
    owner.setLayer1Key(std::make_unique<TrackedKey>(&destroyed, "first-1"));
    owner.setLayer2Key(std::make_unique<TrackedKey>(&destroyed, "first-2"));
    EXPECT_TRUE(destroyed.empty());

    auto* replacement = new TrackedKey(&destroyed, "second-1");
    owner.setLayer1Key(replacement);
    EXPECT_EQ(destroyed, std::vector<std::string>{"first-1"});
    EXPECT_EQ(owner.getLayer1Key(), replacement);

    owner.setLayer2Key(static_cast<PublicKey*>(nullptr));
    EXPECT_EQ(destroyed, (std::vector<std::string>{"first-1", "first-2"}));
    owner.setLayer2Key(std::make_unique<TrackedKey>(&destroyed, "second-2"));
  }
  // The destructor releases the second layer's key before the first's.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"first-1", "first-2", "second-2", "second-1"}));
}

TEST_F(ProtecterTest, VerifyMapsCheckResultsToErrorCodes) {
  struct Case {
    const char* name;
    std::string password;
    uint32_t minLength;
    const char* acceptRegexp;
    uint32_t requiredContentType;
    const char* dictionary;
    int result;
    int code;
  };
  // The required-content value is a bit set: 1 asks for a digit, 7 for all three kinds, and bit 8
  // asks for nothing. "abc123" fails 7 for lack of punctuation, while "ab1!" meets it. Dictionary
  // entries match the whole password, so "abcd" passes with "abc" listed.
  const Case cases[] = {
      {"empty", "", 0, "[:print:]+", 0, "", -1, ERROR_CV_EMPTY},
      {"too short", "abc", 4, "[:print:]+", 0, "", -2, ERROR_CV_TOO_SHORT},
      {"not accepted", "abc", 0, "[:digit:]+", 0, "", -3, ERROR_CV_NOT_ACCEPT},
      {"dictionary word, case ignored", "Secret", 0, "[:print:]+", 0, "abc,SECRET", -5,
       ERROR_CV_DICTIONARY_PASSWORD},
      {"digit missing", "abcdef", 0, "[:print:]+", 1, "", -6, ERROR_CV_TYPE_NO_MATCH},
      {"punctuation missing", "abc123", 0, "[:print:]+", 7, "", -6, ERROR_CV_TYPE_NO_MATCH},
      {"all kinds present", "ab1!", 0, "[:print:]+", 7, "", 0, 0},
      {"bits above 4 ignored", "abc", 0, "[:print:]+", 8, "", 0, 0},
      {"minimum met exactly", "abcd", 4, "[:print:]+", 0, "abc", 0, 0},
      {"malformed pattern refuses", "abc", 0, "[[:digit:]", 0, "", -3, ERROR_CV_NOT_ACCEPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PasswordProtecter q(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
    type(q, c.password);
    q.setMinLength(c.minLength);
    q.setAcceptRegexp(c.acceptRegexp);
    q.setRequiredContentType(c.requiredContentType);
    q.setDictionaryFilter(c.dictionary);
    EXPECT_EQ(q.verify(), c.result);
    EXPECT_EQ(q.getError(), c.code);
    EXPECT_EQ(q.getLength(), c.password.size()) << "verify changes no character";
  }
}

TEST_F(ProtecterTest, GetValueStopsAtTheContentCheck) {
  EXPECT_EQ(p.getValue(), "");
  EXPECT_EQ(p.getError(), ERROR_CV_EMPTY);

  // A check failure is reported as such, not as a cipher error, even with
  // every cipher setting in place.
  type(p, "abc");
  // Letters cannot match a digits-only pattern, so the content check fails before the cipher
  // settings are looked at. The first layer's key is not needed to show this.
  p.setAcceptRegexp("[:digit:]+");
  p.setAlgorithm("rsa-pkcs1");
  p.setAntiReplayFactor("1700000000000");
  EXPECT_EQ(p.getValue(), "");
  EXPECT_EQ(p.getError(), ERROR_CV_NOT_ACCEPT);
  EXPECT_EQ(p.getLength(), 3u);
}

TEST_F(ProtecterTest, GetValueFailsEveryCipherStepWithItsCode) {
  struct Case {
    const char* name;
    const char* algorithm;
    bool layer1Key;
    const char* cipherFormat;
    const char* factor;
    int code;
  };
  const Case cases[] = {
      {"no algorithm", "", true, "layer1_raw_hex", "1", ERROR_GV_UNKNOWN_ALG},
      {"no first-layer key", "rsa-pkcs1", false, "layer1_raw_hex", "1",
       ERROR_GV_PUBLICKEY_NOTREADY},
      {"unknown cipher format", "rsa-pkcs1", true, "layer1_raw", "1",
       ERROR_GV_UNKNOWN_CIPHER_FORMAT},
      {"no second-layer key", "rsa-pkcs1_with_rsa-rc4", true, "layer1_raw_hex", "1",
       ERROR_GV_PUBLICKEY_NOTREADY},
      {"no anti-replay factor", "rsa-pkcs1", true, "layer1_raw_hex", "",
       ERROR_GV_ANTIREPLAY_FACTOR_NOTREADY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PasswordProtecter q(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
    type(q, "abc123");
    q.setAlgorithm(c.algorithm);
    if (c.layer1Key) q.setLayer1Key(std::make_unique<PublicKey>("rsa-modulus-hex", "C3"));
    q.setCipherFormatType(c.cipherFormat);
    q.setAntiReplayFactor(c.factor);
    EXPECT_EQ(q.getValue(), "");
    EXPECT_EQ(q.getError(), c.code);
  }
}

TEST_F(ProtecterTest, DegreeWordsAndEmptyUnderEveryRule) {
  for (const char* rule :
       {"rule_0", "rule_1", "rule_2", "rule_3", "rule_4", "rule_5", "rule_6", "rule_9"}) {
    SCOPED_TRACE(rule);
    PasswordProtecter q(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
    q.setDegreeRule(rule);
    // An empty password gets its own word instead of the lowest rating, whatever the rule, and is
    // not treated as an error.
    EXPECT_EQ(q.getDegree(), "empty");
    EXPECT_EQ(q.getError(), 0);
  }
  struct Case {
    const char* rule;
    const char* password;
    const char* word;
  };
  const Case cases[] = {
      {"rule_3", "abcdef", "weak"},      // one kind, a run of six
      {"rule_9", "abcdef", "weak"},      // an unknown rule rates as rule 3
      {"rule_3", "qwerty", "medium"},    // one kind, no run
      {"RULE_3", "a1b2c3", "strong"},    // two kinds, no run
      {"rule_4", "482915736", "high"},   // nine digits: d = 9
      {"rule_4", "a1b2c3d4", "strong"},  // alphabet 36: d = 12
      {"rule_5", "abc", "forbid"},       // shorter than 8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " " + c.password);
    PasswordProtecter q(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
    q.setDegreeRule(c.rule);
    type(q, c.password);
    EXPECT_EQ(q.getDegree(), c.word);
    EXPECT_EQ(q.getLength(), std::string(c.password).size());
  }
}

TEST_F(ProtecterTest, MeasureValueIsUpperCaseMD5OfThePassword) {
  // Digests from the RFC 1321 test suite (appendix A.5), plus "ab".
  struct Case {
    std::string password;
    const char* digest;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {std::string("ab\0c", 4), "187EF4436122D1CC2F40DC2B92F0EBA0"},  // up to the first zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    PasswordProtecter q(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
    type(q, c.password);
    // The digest ends at the first zero byte, so "ab", zero, "c" gives the digest of "ab" although
    // four characters are stored.
    EXPECT_EQ(q.getMeasureValue(), c.digest);
    EXPECT_EQ(q.getError(), 0);
  }
}

// A writer blocked behind a held read must not stop the same thread's
// nested reads: with a plain writer-preferring lock each of these calls
// would queue behind the writer, which waits for the outer read.
TEST_F(ProtecterTest, NestedReadsWhileAWriterWaitsDoNotDeadlock) {
  type(p, "a1b2c3");
  ReaderWriterLock& lock = PasswordProtecterTestPeer::lock(p);
  // This thread keeps the read lock through the calls below, which then take it a second time.
  ASSERT_TRUE(lock.lockShared());

  // The loop after this line waits until the writer is registered as waiting. Without it the
  // nested reads could finish before the writer queued, and the test would prove nothing.
  std::thread writer([this] { p.appendCharacter('x'); });
  while (lock.waitingWriters() == 0) std::this_thread::yield();

  EXPECT_EQ(p.getLength(), 6u);
  EXPECT_EQ(p.verify(), 0);
  EXPECT_EQ(p.getDegree(), "strong");
  EXPECT_EQ(p.getMeasureValue().size(), 32u);
  // Called while this thread holds the read lock, so this setter must not wait for exclusive
  // access; it would wait for its own caller.
  p.setAlgorithm("rsa-pkcs1");
  (void)p.getValue();  // whatever it answers, it must return
  EXPECT_EQ(lock.waitingWriters(), 1u) << "the writer is still waiting for the outer read";

  // Has to come before join: the writer waits for this read to end, and joining first would block
  // both threads for good.
  lock.unlockShared();
  writer.join();
  // Six characters plus the writer's 'x', which shows that the delayed append was carried out and
  // not dropped.
  EXPECT_EQ(p.getLength(), 7u);
}

}  // namespace
