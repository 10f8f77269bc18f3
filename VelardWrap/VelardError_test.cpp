#include "VelardWrap/VelardError.h"

#include <gtest/gtest.h>

namespace {

// The codes pages compare with their own tables.
TEST(VelardErrorTest, NameTableHoldsEveryNamedCode) {
  // Numbers and names are written out as literals, not taken from the constants, so renumbering or
  // renaming a constant fails here.
  struct Row {
    int code;
    const char* name;
  };
  const Row rows[] = {
      {10, "ERROR_NO_IMPLEMENT"},
      {11, "ERROR_PACKAGE_INVALID"},
      {12, "ERROR_PARAMTER_INVALID"},
      {13, "ERROR_MARQELEXECUTOR_NOT_EXIST"},
      {99, "ERROR_INTERNAL_EXCEPTION"},
      {101, "ERROR_PK_REGEXP_FAIL"},
      {102, "ERROR_PK_BITS_TOO_BIG"},
      {103, "ERROR_PK_SM2_INVALID"},
      {104, "ERROR_PK_MODULUS_TO_BLOB_FAIL"},
      {105, "ERROR_PK_DER_DECODE_FAIL"},
      {106, "ERROR_PK_FROM_BLOB_FAIL"},
      {107, "ERROR_PK_UNKNOWN_TYPE"},
      {108, "ERROR_PK_BITS_TOO_FEW"},
      {201, "ERROR_GV_UNKNOWN_ALG"},
      {202, "ERROR_GV_PUBLICKEY_NOTREADY"},
      {203, "ERROR_GV_ANTIREPLAY_FACTOR_NOTREADY"},
      {204, "ERROR_GV_ENCRYPT_FAIL"},
      {205, "ERROR_GV_ANTIREPLAY_FACTOR_TOO_LONG"},
      {206, "ERROR_GV_CONTENT_TOO_LONG"},
      {207, "ERROR_GV_PLAINTEXT_CONVERT_TYPE_INVALID"},
      {209, "ERROR_GV_ANTIREPLAY_FACTOR_INVALID"},
      {210, "ERROR_GV_PAN_INVALID"},
      {211, "ERROR_GV_CONTENT_TOO_SHORT"},
      {212, "ERROR_GV_ALG_ABANDONED"},
      {301, "ERROR_CV_EMPTY"},
      {302, "ERROR_CV_TOO_SHORT"},
      {303, "ERROR_CV_NOT_ACCEPT"},
      {304, "ERROR_CV_SIMPLE_PASSWORD"},
      {305, "ERROR_CV_DICTIONARY_PASSWORD"},
      {306, "ERROR_CV_TYPE_NO_MATCH"},
      {310, "ERROR_CV_UNKNOWN"},
      {401, "ERROR_SKDB_ID_ERROR"},
      {501, "ERROR_SIGN_INIT_RPC_FAIL"},
      {502, "ERROR_SIGN_ID_NO_MATCH"},
      {503, "ERROR_SIGN_OTHER_FAIL"},
      {504, "ERROR_SIGN_RPC_EXCEPTION"},
  };
  // Equal sizes together with a successful lookup of every distinct row below mean the table has
  // no entry beyond these rows.
  EXPECT_EQ(VelardError::g_errorMap.size(), sizeof(rows) / sizeof(rows[0]));
  EXPECT_EQ(VelardError::g_errorMap.size(), 36u);
  for (const Row& row : rows) {
    auto found = VelardError::g_errorMap.find(row.code);
    // Must be an ASSERT: found is dereferenced on the next line, which is not allowed for the end
    // iterator.
    ASSERT_NE(found, VelardError::g_errorMap.end()) << row.code;
    EXPECT_EQ(found->second, row.name) << row.code;
  }
  EXPECT_EQ(VelardError::g_errorMap.count(ERROR_GV_UNKNOWN_CIPHER_FORMAT), 0u);
  EXPECT_EQ(ERROR_GV_UNKNOWN_CIPHER_FORMAT, 208);
}

TEST(VelardErrorTest, SetErrorKeepsProcessWideCodeOnlyWhenAsked) {
  VelardError::g_errorCode = 0;
  VelardError holder;
  EXPECT_EQ(holder.GetErrorCode(), 0);

  holder.SetError(ERROR_GV_ENCRYPT_FAIL, false);
  EXPECT_EQ(holder.GetErrorCode(), ERROR_GV_ENCRYPT_FAIL);
  EXPECT_EQ(VelardError::g_errorCode, 0);

  holder.SetError(ERROR_GV_ANTIREPLAY_FACTOR_INVALID, true);
  EXPECT_EQ(holder.GetErrorCode(), ERROR_GV_ANTIREPLAY_FACTOR_INVALID);
  EXPECT_EQ(VelardError::g_errorCode, ERROR_GV_ANTIREPLAY_FACTOR_INVALID);

  holder.SetError(0, false);
  EXPECT_EQ(holder.GetErrorCode(), 0);
  EXPECT_EQ(VelardError::g_errorCode, ERROR_GV_ANTIREPLAY_FACTOR_INVALID);
}

}  // namespace
