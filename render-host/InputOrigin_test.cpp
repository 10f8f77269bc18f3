// Origin-scoped input keys: distinct per (origin, id) pair, and nothing
// outside a live document.
#include "render-host/InputOrigin.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace {

TEST(InputKeyTest, EveryPairHasAKeyOfItsOwn) {
  // Pairs whose plain concatenations (with or without a separator) meet.
  const std::pair<std::string, std::string> pairs[] = {
      {"https://a.test", " pwd"},
      {"https://a.test ", "pwd"},
      {"https://a.test", "pwd"},
      {"https://a.tes", "tpwd"},
      {"http://x", "14:https://a.testpwd"},
      {"https://a.test", std::string("\0pwd", 4)},
      {"1", "4:https://a.testpwd"},
  };
  std::set<std::string> keys;
  for (const auto& [origin, id] : pairs) keys.insert(InputKey(origin, id));
  EXPECT_EQ(keys.size(), std::size(pairs));
}

TEST(InputKeyTest, NoOriginOrNoIdGivesTheEmptyKey) {
  EXPECT_EQ(InputKey("", "pwd"), "");
  EXPECT_EQ(InputKey("https://a.test", ""), "");
}

TEST(CallerOriginTest, NoScriptRunningFailsClosed) {
  std::string origin = "unchanged";
  EXPECT_FALSE(CallerOrigin(&origin));
  EXPECT_EQ(origin, "unchanged");
  EXPECT_FALSE(CallerIsLive());
  // Not the id itself: that would name whatever input a page chose.
  EXPECT_EQ(OriginScopedId("pwd"), "");
  EXPECT_EQ(OriginScopedId("14:https://a.testpwd"), "");
}

}  // namespace
