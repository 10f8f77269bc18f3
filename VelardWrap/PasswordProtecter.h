// PasswordProtecter.h: the engine object behind one secure password input.
//
// A protector collects the password one character at a time and keeps it
// masked with the process-wide mask G_VelardWrap_X; it holds the input's
// configuration and up to two public keys, checks and rates the password,
// and produces it encrypted for the server. Protectors are created, found and
// destroyed only by the registry (VelardWrap.h), which owns them.
#ifndef VELARDWRAP_PASSWORDPROTECTER_H
#define VELARDWRAP_PASSWORDPROTECTER_H

#include <cstdint>
#include <memory>
#include <string>

#include "VelardWrap/PublicKey.h"
#include "VelardWrap/VelardError.h"
#include "VelardWrap/VelardWrapTypes.h"
#include "security/base/reader_writer_lock.h"
#include "security/base/secure_buffer.h"

// Defined with the encryption pipeline (security.h).
struct _ContextV2;

// Kinds of protector. The registry creates only kind 0.
enum _PasswordProtecterObjectType {
  PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD = 0,
  PASSWORD_PROTECTER_OBJECT_TYPE_RESERVED = 1,
};

// Threads. getLength, verify, getValue, getDegree, getMeasureValue and
// getError may be called from any number of threads at once, and at the same
// time as appendCharacter, deleteLastCharacter and clear: the characters are
// guarded by the protector's reader-writer lock, and the error code is kept
// per calling thread, so getError always tells the outcome of the calling
// thread's own last operation on this protector, whatever other threads do
// meanwhile. The property and key setters take no lock: they, the
// constructor and the destructor must not run at the same time as any other
// call on the protector (the engine makes them on the render thread, between
// the other calls).
class PasswordProtecter {
 public:
  // Builds a protector with every default: anti-replay type "timestamp",
  // accept pattern "[:print:]+", degree rule "rule_3", convert type "none",
  // cipher format "layer1_raw_hex", maximum length 15, no keys, no
  // characters. Fails only on memory exhaustion.
  explicit PasswordProtecter(_PasswordProtecterObjectType objectType);
  // Destroys the second-layer key, then the first-layer key, then the lock;
  // the masked characters are wiped as their storage is released.
  ~PasswordProtecter();
  PasswordProtecter(const PasswordProtecter&) = delete;
  PasswordProtecter& operator=(const PasswordProtecter&) = delete;

  // Property setters. None takes the lock, reports an error or changes the
  // error code; like every configuration call they run on the render thread
  // between the other operations.

  // setAntiReplayType stores "timestamp" or "random-colon-timestamp" (any
  // letter case, kept as given) and, when a factor is already set, records the
  // clock; stores "random" and clears the recorded clock; ignores any other
  // text.
  void setAntiReplayType(const std::string& value);
  // setAntiReplayFactor stores the factor and, when it is not empty and the
  // anti-replay type is time-based, records the clock in whole seconds.
  void setAntiReplayFactor(const std::string& value);
  // setAlgorithm stores the text when it names one of the eight algorithms
  // (any letter case, kept as given); ignores any other text.
  void setAlgorithm(const std::string& value);
  void setAccount(const std::string& value);
  void setSalt(const std::string& value);
  void setDictionaryFilter(const std::string& value);
  void setAcceptRegexp(const std::string& value);
  void setDegreeRule(const std::string& value);
  void setPlainTextConvertType(const std::string& value);
  void setCipherFormatType(const std::string& value);
  void setRequiredContentType(uint32_t value);
  void setMinLength(uint32_t value);
  // setMaxLength never shortens a password already entered; it only limits
  // later appendCharacter calls.
  void setMaxLength(uint32_t value);
  // setLayer1Key / setLayer2Key take ownership of key (which was allocated
  // with new; null is allowed) and destroy the key held before, at once.
  // The raw-pointer forms are the engine's documented interface; callers
  // that hold the key in a std::unique_ptr hand it over with the other form.
  void setLayer1Key(PublicKey* key);
  void setLayer2Key(PublicKey* key);
  void setLayer1Key(std::unique_ptr<PublicKey> key);
  void setLayer2Key(std::unique_ptr<PublicKey> key);

  // Character operations, under the write lock. Each resets the error code
  // once it holds the lock; when the lock cannot be taken nothing changes.

  // appendCharacter stores c masked for its position while fewer than
  // maxLength characters are held; otherwise c is dropped silently. Every
  // byte value is accepted.
  void appendCharacter(char c);
  // deleteLastCharacter removes the last character, if there is one.
  void deleteLastCharacter();
  // clear removes every character (the storage is wiped and kept).
  void clear();

  // getLength returns the number of characters, read under the read lock; 0
  // when the lock cannot be taken. It does not touch the error code.
  [[nodiscard]] uint32_t getLength() const;

  // verify runs the content check on the password: 0 (VELARD_VERIFY_OK) when
  // it passes; -1, -2, -3, -5 or -6 with the error code 301, 302, 303, 305 or
  // 306 when it fails; -10 with 310 when the lock or the check's settings
  // cannot be had.
  [[nodiscard]] int16_t verify();

  // getValue returns the password encrypted by the input's configuration, or
  // an empty string on failure with the reason in the error code (none when
  // the read lock cannot be taken). Runs verify, setupContext,
  // getTransformedAntiReplayFactor, preprocess and qnEncryptV2 under one
  // read lock.
  [[nodiscard]] std::string getValue();

  // getDegree returns the strength word ("empty", "weak", "medium", "high",
  // "strong" or "forbid") of the password by the input's degree rule; an
  // empty string when the lock cannot be taken.
  [[nodiscard]] std::string getDegree();

  // getMeasureValue returns the MD5 digest of the password (up to its first
  // zero byte) as 32 upper-case hexadecimal digits; an empty string when the
  // lock cannot be taken.
  [[nodiscard]] std::string getMeasureValue();

  // getError returns the code that the calling thread's last operation on
  // this protector left, 0 for success (and for a thread that made none).
  [[nodiscard]] int getError() const { return error.GetErrorCode(); }

  // Read access to the configuration, for the facade and for tests.
  [[nodiscard]] _PasswordProtecterObjectType getObjectType() const { return objectType; }
  [[nodiscard]] const std::string& getAntiReplayType() const { return antiReplayType; }
  [[nodiscard]] const std::string& getAntiReplayFactor() const { return antiReplayFactor; }
  [[nodiscard]] const std::string& getAlgorithm() const { return algorithm; }
  [[nodiscard]] const std::string& getAccount() const { return account; }
  [[nodiscard]] const std::string& getSalt() const { return salt; }
  [[nodiscard]] const std::string& getDictionaryFilter() const { return dictionaryFilter; }
  [[nodiscard]] const std::string& getAcceptRegexp() const { return acceptRegexp; }
  [[nodiscard]] const std::string& getDegreeRule() const { return degreeRule; }
  [[nodiscard]] const std::string& getPlainTextConvertType() const { return plainTextConvertType; }
  [[nodiscard]] const std::string& getCipherFormatType() const { return cipherFormatType; }
  [[nodiscard]] uint32_t getRequiredContentType() const { return requiredContentType; }
  [[nodiscard]] uint32_t getMaxLength() const { return maxLength; }
  [[nodiscard]] uint32_t getMinLength() const { return minLength; }
  // The keys stay owned by the protector.
  [[nodiscard]] const PublicKey* getLayer1Key() const { return layer1Key.get(); }
  [[nodiscard]] const PublicKey* getLayer2Key() const { return layer2Key.get(); }
  [[nodiscard]] int64_t getAntiReplayBaseTime() const { return antiReplayBaseTime; }

  // Cipher steps of getValue, run under its read lock.

  // setupContext fills the zeroed *context from the algorithm, the keys, the
  // cipher format and the degree rule. The key texts are borrowed from the
  // protector's keys. Returns false after setting the error code (201, 202 or
  // 208).
  [[nodiscard]] bool setupContext(_ContextV2* context);

  // getTransformedAntiReplayFactor returns the factor text that goes into the
  // plaintext, or an empty string after setting the error code (203 or 209).
  // Under a time-based type the number (all of the factor, or what follows
  // the colon) must be a whole decimal integer: optional white space and
  // sign, then digits, nothing after them; anything else is 209.
  [[nodiscard]] std::string getTransformedAntiReplayFactor();

  // preprocess lays the passwordLength bytes at password and the
  // factorLength bytes at factor out into the first layer's plaintext, by the
  // convert type's layout (PlaintextLayouts.h; the degree layout for
  // "rsa-rc4"); rule rates the degree letter. On success it stores a new
  // buffer (the caller releases it with QnFree, which wipes it) and its
  // length and leaves the error code at 0. On failure it stores null and 0
  // and sets the error code: 205, 206, 207 or 211 for a layout's limits or
  // pairing; for "x9.8" and "x9.8-pan" 211 / 206 for a PIN shorter than 4 or
  // longer than 12, 303 for a PIN that is not all digits, 210 for an account
  // that is empty or not all digits. When the SM3 digest cannot be computed
  // it stores no buffer and sets no code (getValue then reports 204).
  void preprocess(signed char* password, unsigned long passwordLength, signed char* factor,
                  unsigned long factorLength, signed char** plaintext,
                  unsigned long* plaintextLength, DEGREE_RULE_TYPE rule);

 private:
  friend class PasswordProtecterTestPeer;

  // unmaskedCopy returns the password unmasked, followed by one NUL byte, in
  // storage that wipes itself when released. The caller holds the lock.
  SecureBytes unmaskedCopy() const;

  // verifyLocked is verify for a caller that holds the read lock.
  int16_t verifyLocked();

  _PasswordProtecterObjectType objectType;
  std::string antiReplayType;
  std::string antiReplayFactor;
  std::string algorithm;
  std::string account;
  std::string salt;
  std::string dictionaryFilter;
  std::string acceptRegexp;
  std::string degreeRule;
  std::string plainTextConvertType;
  std::string cipherFormatType;
  uint32_t requiredContentType;
  uint32_t maxLength;
  uint32_t minLength;
  std::unique_ptr<PublicKey> layer1Key;
  std::unique_ptr<PublicKey> layer2Key;
  mutable ReaderWriterLock lock;
  // The characters, byte i stored as c ^ G_VelardWrap_X[7 - i % 8], in
  // storage kept out of swap and wiped when released.
  LockedBytes content;
  int64_t antiReplayBaseTime;
  // One code per calling thread (see the class comment).
  VelardThreadError error;
};

#endif  // VELARDWRAP_PASSWORDPROTECTER_H
