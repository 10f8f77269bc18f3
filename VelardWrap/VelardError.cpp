// VelardError.cpp: the error holder and the table of error names.
#include "VelardWrap/VelardError.h"

#include <algorithm>

// Atomic because threads may store here at the same time without a common lock; the last store
// wins.
std::atomic<int> VelardError::g_errorCode{0};

// Pairs a constant's value with its own spelling, so number and name cannot drift apart:
// ERROR_GV_ENCRYPT_FAIL becomes { 204, "ERROR_GV_ENCRYPT_FAIL" }.
#define VELARD_ERROR_ROW(name) \
  { name, #name }

// A std::map keeps the first row of a repeated key and drops later ones silently, so two constants
// with the same number would cost one name.
const std::map<int, std::string> VelardError::g_errorMap = {
    VELARD_ERROR_ROW(ERROR_NO_IMPLEMENT),
    VELARD_ERROR_ROW(ERROR_PACKAGE_INVALID),
    VELARD_ERROR_ROW(ERROR_PARAMTER_INVALID),
    VELARD_ERROR_ROW(ERROR_MARQELEXECUTOR_NOT_EXIST),
    VELARD_ERROR_ROW(ERROR_INTERNAL_EXCEPTION),
    VELARD_ERROR_ROW(ERROR_PK_REGEXP_FAIL),
    VELARD_ERROR_ROW(ERROR_PK_BITS_TOO_BIG),
    VELARD_ERROR_ROW(ERROR_PK_SM2_INVALID),
    VELARD_ERROR_ROW(ERROR_PK_MODULUS_TO_BLOB_FAIL),
    VELARD_ERROR_ROW(ERROR_PK_DER_DECODE_FAIL),
    VELARD_ERROR_ROW(ERROR_PK_FROM_BLOB_FAIL),
    VELARD_ERROR_ROW(ERROR_PK_UNKNOWN_TYPE),
    VELARD_ERROR_ROW(ERROR_PK_BITS_TOO_FEW),
    VELARD_ERROR_ROW(ERROR_GV_UNKNOWN_ALG),
    VELARD_ERROR_ROW(ERROR_GV_PUBLICKEY_NOTREADY),
    VELARD_ERROR_ROW(ERROR_GV_ANTIREPLAY_FACTOR_NOTREADY),
    VELARD_ERROR_ROW(ERROR_GV_ENCRYPT_FAIL),
    VELARD_ERROR_ROW(ERROR_GV_ANTIREPLAY_FACTOR_TOO_LONG),
    VELARD_ERROR_ROW(ERROR_GV_CONTENT_TOO_LONG),
    VELARD_ERROR_ROW(ERROR_GV_PLAINTEXT_CONVERT_TYPE_INVALID),
    VELARD_ERROR_ROW(ERROR_GV_ANTIREPLAY_FACTOR_INVALID),
    VELARD_ERROR_ROW(ERROR_GV_PAN_INVALID),
    VELARD_ERROR_ROW(ERROR_GV_CONTENT_TOO_SHORT),
    VELARD_ERROR_ROW(ERROR_GV_ALG_ABANDONED),
    VELARD_ERROR_ROW(ERROR_CV_EMPTY),
    VELARD_ERROR_ROW(ERROR_CV_TOO_SHORT),
    VELARD_ERROR_ROW(ERROR_CV_NOT_ACCEPT),
    VELARD_ERROR_ROW(ERROR_CV_SIMPLE_PASSWORD),
    VELARD_ERROR_ROW(ERROR_CV_DICTIONARY_PASSWORD),
    VELARD_ERROR_ROW(ERROR_CV_TYPE_NO_MATCH),
    VELARD_ERROR_ROW(ERROR_CV_UNKNOWN),
    VELARD_ERROR_ROW(ERROR_SKDB_ID_ERROR),
    VELARD_ERROR_ROW(ERROR_SIGN_INIT_RPC_FAIL),
    VELARD_ERROR_ROW(ERROR_SIGN_ID_NO_MATCH),
    VELARD_ERROR_ROW(ERROR_SIGN_OTHER_FAIL),
    VELARD_ERROR_ROW(ERROR_SIGN_RPC_EXCEPTION),
};

#undef VELARD_ERROR_ROW

// With alsoProcessWide a code of 0 clears the process-wide value too; without it, a reset here
// leaves the last process-wide failure standing.
void VelardError::SetError(int code, bool alsoProcessWide) {
  errorCode = code;
  if (alsoProcessWide) g_errorCode = code;
}

// Keeps at most one entry per thread: an existing entry is overwritten, a new one is appended only
// for a nonzero code, and 0 erases it.
void VelardThreadError::SetError(int code, bool alsoProcessWide) {
  const std::thread::id self = std::this_thread::get_id();
  {
    // Search and change share one hold of the mutex, because another thread's append or erase in
    // between could invalidate the iterator.
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = std::find_if(
        codes_.begin(), codes_.end(),
        [self](const std::pair<std::thread::id, int>& entry) { return entry.first == self; });
    if (code == 0) {
      if (found != codes_.end()) codes_.erase(found);
    } else if (found != codes_.end()) {
      found->second = code;
    } else {
      codes_.emplace_back(self, code);
    }
  }
  // Stored after the mutex is released; g_errorCode is atomic and needs no protection from this
  // object's lock.
  if (alsoProcessWide) VelardError::g_errorCode = code;
}

// Takes the same mutex as SetError, since even a read of its own entry walks a vector that other
// threads may be resizing.
int VelardThreadError::GetErrorCode() const {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& entry : codes_) {
    if (entry.first == self) return entry.second;
  }
  return 0;
}
