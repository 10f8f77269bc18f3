#include "VelardWrap/VelardWrap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "VelardWrap/PublicKey.h"

namespace {

// A key that reports its destruction.
class TrackedKey : public PublicKey {
 public:
  explicit TrackedKey(bool* destroyed)
      : PublicKey("rsa-modulus-hex", "C3"), destroyed_(destroyed) {}
  // Writes through the pointer given at construction, so the flag has to outlive the key.
  ~TrackedKey() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

class RegistryTest : public ::testing::Test {
 protected:
  // The engine makes protectors only once its mask is drawn.
  void SetUp() override { ASSERT_EQ(VelardWrapInitialize(), 1); }
  void TearDown() override { g_VelardWrap_Protecters.clear(); }
};

TEST_F(RegistryTest, EmptyIdNeverHasAProtector) {
  EXPECT_EQ(VelardWrapGetOrNewPasswordProtector(""), nullptr);
  EXPECT_EQ(VelardWrapGetPasswordProtector(""), nullptr);
  EXPECT_EQ(VelardWrapRemovePasswordProtector(""), 0);
  EXPECT_TRUE(g_VelardWrap_Protecters.empty());
}

TEST_F(RegistryTest, GetNeverCreatesAndGetOrNewCreatesOnce) {
  EXPECT_EQ(VelardWrapGetPasswordProtector("pwd"), nullptr);
  EXPECT_TRUE(g_VelardWrap_Protecters.empty());

  PasswordProtecter* created = VelardWrapGetOrNewPasswordProtector("pwd");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->getObjectType(), PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
  // Pointer equality shows that the lookup returns the registered object itself, not a copy.
  EXPECT_EQ(VelardWrapGetPasswordProtector("pwd"), created);

  // Asking again keeps the same object with its state.
  created->setMaxLength(3);
  created->appendCharacter('x');
  EXPECT_EQ(VelardWrapGetOrNewPasswordProtector("pwd"), created);
  EXPECT_EQ(created->getLength(), 1u);
  EXPECT_EQ(created->getMaxLength(), 3u);
  EXPECT_EQ(g_VelardWrap_Protecters.size(), 1u);
}

// Ids differ here from the vocabulary texts, which ignore case: "a" and "A" get two separate
// protectors.
TEST_F(RegistryTest, IdsAreCaseSensitive) {
  PasswordProtecter* lower = VelardWrapGetOrNewPasswordProtector("a");
  PasswordProtecter* upper = VelardWrapGetOrNewPasswordProtector("A");
  ASSERT_NE(lower, nullptr);
  ASSERT_NE(upper, nullptr);
  EXPECT_NE(lower, upper);
  EXPECT_EQ(VelardWrapGetPasswordProtector("a"), lower);
  EXPECT_EQ(VelardWrapGetPasswordProtector("A"), upper);
}

TEST_F(RegistryTest, RemoveDestroysOnceAndRecreateHasDefaults) {
  PasswordProtecter* first = VelardWrapGetOrNewPasswordProtector("pwd");
  ASSERT_NE(first, nullptr);
  bool keyDestroyed = false;
  // The key is not deleted by the test; the protector has to destroy it, which the flag confirms
  // after the removal.
  first->setLayer1Key(new TrackedKey(&keyDestroyed));
  first->setMaxLength(4);
  first->setDegreeRule("rule_5");
  first->appendCharacter('z');

  // From here on first points to a destroyed object and must not be used.
  EXPECT_EQ(VelardWrapRemovePasswordProtector("pwd"), 1);
  EXPECT_TRUE(keyDestroyed);
  EXPECT_EQ(VelardWrapGetPasswordProtector("pwd"), nullptr);
  // A second removal finds no entry and returns 0, the same answer as for an id that was never
  // registered.
  EXPECT_EQ(VelardWrapRemovePasswordProtector("pwd"), 0);
  EXPECT_EQ(VelardWrapRemovePasswordProtector("never"), 0);

  PasswordProtecter* again = VelardWrapGetOrNewPasswordProtector("pwd");
  ASSERT_NE(again, nullptr);
  // The old object had a maximum of 4 and "rule_5", so 15 and "rule_3" show that nothing was
  // carried over.
  EXPECT_EQ(again->getMaxLength(), 15u);
  EXPECT_EQ(again->getDegreeRule(), "rule_3");
  EXPECT_EQ(again->getLayer1Key(), nullptr);
  EXPECT_EQ(again->getLayer2Key(), nullptr);
  EXPECT_EQ(again->getLength(), 0u);
}

TEST(VelardWrapInitializeTest, FillsTheMaskFromTheRandomDevice) {
  // Zeroed first, so that a nonzero byte found afterwards must come from this call and not from an
  // earlier one.
  for (unsigned char& b : G_VelardWrap_X) b = 0;
  ASSERT_EQ(VelardWrapInitialize(), 1);
  // Eight zero bytes from the device would happen once in 2^64 draws.
  bool anyNonZero = false;
  for (unsigned char b : G_VelardWrap_X) anyNonZero = anyNonZero || b != 0;
  EXPECT_TRUE(anyNonZero);
}

// Before VelardWrapInitialize the mask is eight zero bytes: a protector made
// then would store the characters as typed. The check runs in a fresh copy of
// this program (the threadsafe death-test style starts it anew), where no
// test has drawn the mask yet.
TEST(VelardWrapInitializeTest, NoProtectorBeforeTheMaskIsDrawn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool refused = VelardWrapGetOrNewPasswordProtector("pwd") == nullptr &&
                             g_VelardWrap_Protecters.empty();
        const bool madeAfter =
            VelardWrapInitialize() == 1 && VelardWrapGetOrNewPasswordProtector("pwd") != nullptr;
        std::exit(refused && madeAfter ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
