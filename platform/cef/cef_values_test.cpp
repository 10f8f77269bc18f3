// Argument lists and process messages.
#include "platform/cef/include/cef_values.h"
#include "platform/cef/include/cef_process_message.h"

#include <gtest/gtest.h>

namespace {

TEST(CefListValueTest, TypedEntriesAndGrowth) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  EXPECT_TRUE(list->SetString(0, "TopMost"));
  EXPECT_TRUE(list->SetBool(2, true));  // index 1 becomes null
  // The size is the highest written index plus one, 2 + 1 = 3, although only two entries were set.
  EXPECT_EQ(list->GetSize(), 3u);
  EXPECT_EQ(list->GetType(1), VTYPE_NULL);
  // Index 3 is one past the end, so its type is invalid, unlike the null gap at index 1.
  EXPECT_EQ(list->GetType(3), VTYPE_INVALID);
  EXPECT_EQ(list->GetString(0).ToString(), "TopMost");
  EXPECT_TRUE(list->GetBool(2));
  // Reading another type, or past the end, gives the empty value.
  EXPECT_EQ(list->GetString(2).ToString(), "");
  EXPECT_EQ(list->GetString(7).ToString(), "");
  // Entry 0 holds text, and getters don't convert: a non-empty string still reads as false.
  EXPECT_FALSE(list->GetBool(0));
  EXPECT_EQ(list->GetInt(0), 0);
}

TEST(CefProcessMessageTest, CopyIsIndependent) {
  CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("msg_from_render");
  m->GetArgumentList()->SetString(0, "Exit");
  CefRefPtr<CefProcessMessage> copy = m->Copy();
  // Writing the same index after copying exposes a shared list: m would then read "Minimize"
  // below.
  copy->GetArgumentList()->SetString(0, "Minimize");
  EXPECT_EQ(m->GetName().ToString(), "msg_from_render");
  EXPECT_EQ(m->GetArgumentList()->GetString(0).ToString(), "Exit");
  EXPECT_EQ(copy->GetArgumentList()->GetString(0).ToString(), "Minimize");
  EXPECT_EQ(m->GetArgumentList()->GetSize(), 1u);
}

}  // namespace
