// VelardWrapFacade.h: the facade VelardWrap, the one way from the QnVelard
// script handler to the password engine.
//
// Every operation names its input by the input id, finds the input's
// PasswordProtecter in the process-wide registry and forwards to it; two
// operations drive the soft keyboard of an origin. Each security origin has
// a keyboard of its own, with its own layouts and keyboard ids: nothing one
// origin does to its keyboard (building one, dropping it by UnInstance)
// reaches another's. The origin is the caller's text; the default "" is an
// origin like any other, for callers that serve only one. An id without protector
// (the empty id included) makes every operation do nothing and report 0,
// false or nothing; only InitInstance creates a protector.
//
// Texts in are borrowed UTF-8 byte strings, compared byte for byte. Texts
// out (GetDegree, getMeasureValue, getValue) are zero-terminated heap blocks
// owned by the caller, who releases each with FreeMemory and nothing else
// (VelardWrapText does that on scope exit).
//
// Everything runs on the render thread; the facade takes no lock (each
// protector guards its own characters).
#ifndef RENDER_HOST_VELARDWRAPFACADE_H
#define RENDER_HOST_VELARDWRAPFACADE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CPngSoftKeyboard;

// Size of the message buffer that getValue writes into.
constexpr size_t kVelardWrapMessageSize = 256;

// getValue's failure code when the input has no protector, or when the
// engine gave no value without naming a reason. The engine's own codes are
// all below 1000.
constexpr int kVelardWrapNoValue = 1000;

class VelardWrap {
 public:
  // The facade has no state of its own; any number of instances share the
  // registry and the keyboards.
  VelardWrap() = default;
  ~VelardWrap() = default;
  VelardWrap(const VelardWrap&) = delete;
  VelardWrap& operator=(const VelardWrap&) = delete;

  // InitInstance finds or creates the protector of id and empties it. The
  // empty id gets none.
  void InitInstance(const std::string& id);

  // Clear removes every character of id's protector.
  void Clear(const std::string& id);

  // UnInstance wipes and drops the soft keyboard of origin (whatever the id,
  // also one without protector), then removes and destroys id's protector.
  // Returns 1 when a protector was removed, 0 otherwise. The keyboard ids
  // the origin was given stay used: a later keyboard gets a new one.
  int UnInstance(const std::string& id, const std::string& origin = std::string());

  // SetProperty calls the protector setter named by name (exact,
  // case-sensitive: "anti-replay-type", "anti-replay-factor", "algorithm",
  // "account", "salt", "dictionary-filter", "accept-regexp",
  // "required-content-type", "max-length", "min-length", "degree-rule",
  // "plaintext-convert-type", "cipher-format-type") with value. The three
  // numeric properties take the number of the text (CGlobalUtil::parseNumber).
  // An unknown name does nothing.
  void SetProperty(const std::string& id, const std::string& name, const std::string& value);

  // SetKey checks the key (type, value) and installs it as the layer-1 key
  // (layer 0) or layer-2 key (layer 1) of id's protector; for any other layer
  // the checked key is discarded. Returns 0 when the key was accepted, the
  // key's engine error number when it was refused, and kVelardWrapNoValue
  // when id has no protector. A refused key changes nothing: the layer keeps
  // the key it had.
  [[nodiscard]] int SetKey(const std::string& id, int layer, const std::string& type,
                           const std::string& value);

  // GetLength returns the number of characters collected; 0 without
  // protector.
  [[nodiscard]] int32_t GetLength(const std::string& id);

  // GetDegree returns the strength word of the password, getMeasureValue its
  // measure value, each as a new heap block the caller releases with
  // FreeMemory; null without protector. The measure value is HMAC-MD5,
  // under a secret key of origin, of the password's MD5 digest (the
  // engine's), as 32 upper-case hexadecimal digits: equal passwords give
  // equal values within one origin, and a page, which never sees the key,
  // cannot test guesses against it. Each origin's key is drawn from the
  // system random source at its first use and kept for the process's life.
  [[nodiscard]] char* GetDegree(const std::string& id);
  [[nodiscard]] char* getMeasureValue(const std::string& id,
                                      const std::string& origin = std::string());

  // getValue returns the password encrypted by the input's configuration as
  // a new heap block the caller releases with FreeMemory, and sets *code to
  // 0. On failure it returns null and sets *code non-zero:
  //  - the engine refused: *code is the engine error number n, and message
  //    (kVelardWrapMessageSize bytes) receives "error code:n";
  //  - no protector, or no value without a reason: *code is
  //    kVelardWrapNoValue and message is left untouched.
  // The engine may answer an empty text without error; that is returned as
  // an empty block with *code kVelardWrapNoValue. code and message may be
  // null.
  [[nodiscard]] char* getValue(const std::string& id, int* code, char* message);

  // Verify returns the protector's content-check result (0 when the password
  // passes, a negative number for the failed check); 0 without protector.
  [[nodiscard]] int32_t Verify(const std::string& id);

  // FreeMemory wipes and releases a block returned by GetDegree,
  // getMeasureValue or getValue. A null block is allowed.
  static void FreeMemory(char* block);

  // GetSoftKeyboard creates the soft keyboard of origin when there is none,
  // then builds a new keyboard: *kbdid receives its id (never one the origin
  // had before: 0 to 99 for its first hundred keyboards, KeyboardIdPool),
  // *upper and *lower the base64 texts of its upper-case and lower-case PNG
  // pictures (empty when a picture could not be made). When no random
  // numbers can be read the keyboard is refused rather than drawn in a known
  // order: *kbdid is -1 (KeyboardIdPool::kNoId) when no id could be drawn,
  // and a picture whose shuffle could not be drawn is empty.
  void GetSoftKeyboard(int32_t* kbdid, std::string* upper, std::string* lower,
                       const std::string& origin = std::string());

  // SetPngSoftKeybordPosition turns a click at (x, y) on picture nType (1 =
  // upper case, anything else lower case) of keyboard kbdid of origin into a
  // key and feeds it to id's protector: "Backspace" deletes the last
  // character, any other key appends its character. Returns false, changing
  // nothing, when origin has no keyboard, there is no key at that position or
  // no protector.
  [[nodiscard]] bool SetPngSoftKeybordPosition(const std::string& id, int32_t kbdid, int nType,
                                               float x, float y,
                                               const std::string& origin = std::string());

  // HasSoftKeyboard returns true while the keyboard of origin exists.
  [[nodiscard]] static bool HasSoftKeyboard(const std::string& origin = std::string());
};

// VelardWrapTextDeleter releases a facade text with VelardWrap::FreeMemory.
struct VelardWrapTextDeleter {
  void operator()(char* block) const { VelardWrap::FreeMemory(block); }
};

// VelardWrapText owns one text returned by the facade.
using VelardWrapText = std::unique_ptr<char, VelardWrapTextDeleter>;

#endif  // RENDER_HOST_VELARDWRAPFACADE_H
