// VelardError.h: the engine's error codes and the holder every protector and
// public key carries. The numbers are part of the page interface: pages see
// them as "error code:%d" and compare them with their own tables.
#ifndef VELARDWRAP_VELARDERROR_H
#define VELARDWRAP_VELARDERROR_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// General.
constexpr int ERROR_NO_IMPLEMENT = 10;
constexpr int ERROR_PACKAGE_INVALID = 11;
constexpr int ERROR_PARAMTER_INVALID = 12;
constexpr int ERROR_MARQELEXECUTOR_NOT_EXIST = 13;
constexpr int ERROR_INTERNAL_EXCEPTION = 99;
// Public key intake.
constexpr int ERROR_PK_REGEXP_FAIL = 101;
constexpr int ERROR_PK_BITS_TOO_BIG = 102;
constexpr int ERROR_PK_SM2_INVALID = 103;
constexpr int ERROR_PK_MODULUS_TO_BLOB_FAIL = 104;
constexpr int ERROR_PK_DER_DECODE_FAIL = 105;
constexpr int ERROR_PK_FROM_BLOB_FAIL = 106;
// A key type name the engine has no decoder for.
constexpr int ERROR_PK_UNKNOWN_TYPE = 107;
constexpr int ERROR_PK_BITS_TOO_FEW = 108;
// Getting the value.
constexpr int ERROR_GV_UNKNOWN_ALG = 201;
constexpr int ERROR_GV_PUBLICKEY_NOTREADY = 202;
constexpr int ERROR_GV_ANTIREPLAY_FACTOR_NOTREADY = 203;
constexpr int ERROR_GV_ENCRYPT_FAIL = 204;
constexpr int ERROR_GV_ANTIREPLAY_FACTOR_TOO_LONG = 205;
constexpr int ERROR_GV_CONTENT_TOO_LONG = 206;
constexpr int ERROR_GV_PLAINTEXT_CONVERT_TYPE_INVALID = 207;
// The cipher format text names no format. Deliberately absent from
// VelardError::g_errorMap: the code has no name in the page tables.
constexpr int ERROR_GV_UNKNOWN_CIPHER_FORMAT = 208;
constexpr int ERROR_GV_ANTIREPLAY_FACTOR_INVALID = 209;
constexpr int ERROR_GV_PAN_INVALID = 210;
constexpr int ERROR_GV_CONTENT_TOO_SHORT = 211;
constexpr int ERROR_GV_ALG_ABANDONED = 212;
// Content verification.
constexpr int ERROR_CV_EMPTY = 301;
constexpr int ERROR_CV_TOO_SHORT = 302;
constexpr int ERROR_CV_NOT_ACCEPT = 303;
constexpr int ERROR_CV_SIMPLE_PASSWORD = 304;
constexpr int ERROR_CV_DICTIONARY_PASSWORD = 305;
constexpr int ERROR_CV_TYPE_NO_MATCH = 306;
constexpr int ERROR_CV_UNKNOWN = 310;
// Soft keyboard store.
constexpr int ERROR_SKDB_ID_ERROR = 401;
// Signing.
constexpr int ERROR_SIGN_INIT_RPC_FAIL = 501;
constexpr int ERROR_SIGN_ID_NO_MATCH = 502;
constexpr int ERROR_SIGN_OTHER_FAIL = 503;
constexpr int ERROR_SIGN_RPC_EXCEPTION = 504;

// VelardError holds one error code, 0 meaning no error. Operations reset
// their object's holder to 0 on entry and set a code only on failure.
class VelardError {
 public:
  VelardError() = default;
  virtual ~VelardError() = default;
  VelardError(const VelardError&) = default;
  VelardError& operator=(const VelardError&) = default;

  // SetError stores code in this holder; with alsoProcessWide it is also
  // stored in g_errorCode.
  void SetError(int code, bool alsoProcessWide = false);

  // GetErrorCode returns the code this holder keeps.
  [[nodiscard]] int GetErrorCode() const { return errorCode; }

  // The last code stored with alsoProcessWide, by any thread; 0 at start.
  static std::atomic<int> g_errorCode;
  // Code to name, for every code that has a name (35 entries; 208 has none).
  static const std::map<int, std::string> g_errorMap;

 private:
  int errorCode = 0;
};

// VelardThreadError holds one error code per calling thread, 0 meaning no
// error: SetError and GetErrorCode act on the calling thread's code only, so
// threads that share one object never see each other's outcome. Any number of
// threads may call it at once.
class VelardThreadError {
 public:
  VelardThreadError() = default;
  VelardThreadError(const VelardThreadError&) = delete;
  VelardThreadError& operator=(const VelardThreadError&) = delete;

  // SetError stores code as the calling thread's code; with alsoProcessWide
  // it is also stored in VelardError::g_errorCode.
  void SetError(int code, bool alsoProcessWide = false);

  // GetErrorCode returns the calling thread's code: 0 when this thread has
  // stored none, or 0 last.
  [[nodiscard]] int GetErrorCode() const;

 private:
  mutable std::mutex mutex_;
  // The threads whose code is not 0 (storing 0 drops the entry, so the list
  // stays as short as the number of threads with a pending failure).
  std::vector<std::pair<std::thread::id, int>> codes_;
};

#endif  // VELARDWRAP_VELARDERROR_H
