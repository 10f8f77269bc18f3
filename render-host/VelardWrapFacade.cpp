// VelardWrapFacade.cpp: the facade between the QnVelard handler and the
// password engine.
#include "render-host/VelardWrapFacade.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "VelardWrap/GlobalUtil.h"
#include "VelardWrap/PasswordProtecter.h"
#include "VelardWrap/PublicKey.h"
#include "VelardWrap/VelardWrap.h"  // the engine's registry (VelardWrap/VelardWrap.h)
#include "render-host/CPngSoftKeyboard.h"
#include "security/base/hex.h"
#include "security/base/secure_buffer.h"
#include "security/src/sec_utils.h"

namespace {

// The soft keyboard of one origin: none until its first GetSoftKeyboard,
// dropped by each UnInstance of the origin. Its id pool outlives it, so
// that a picture of a dropped keyboard never maps through a later one.
struct OriginKeyboard {
  std::unique_ptr<CPngSoftKeyboard> keyboard;
  KeyboardIdPool ids;
};

std::map<std::string, OriginKeyboard>& Keyboards() {
  static auto* keyboards =
      new std::map<std::string, OriginKeyboard>();  // lives as long as the process
  return *keyboards;
}

// KeyboardOf returns the keyboard of origin, null when it has none.
CPngSoftKeyboard* KeyboardOf(const std::string& origin) {
  const auto& keyboards = Keyboards();
  const auto it = keyboards.find(origin);
  return it != keyboards.end() ? it->second.keyboard.get() : nullptr;
}

// CopyText returns text as a new zero-terminated block for FreeMemory.
char* CopyText(const std::string& text) {
  // Allocated with new[] because FreeMemory releases with delete[]; the extra byte holds the
  // terminator that FreeMemory's strlen relies on.
  char* block = new char[text.size() + 1];
  std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  return block;
}

// The measure-value keys, one per origin; never shown to a page.
constexpr size_t kMeasureKeySize = 32;
struct MeasureKey {
  unsigned char bytes[kMeasureKeySize];
};
std::map<std::string, MeasureKey>& MeasureKeys() {
  static auto* keys = new std::map<std::string, MeasureKey>();  // lives as long as the process
  return *keys;
}
// The key of origin, drawn from the engine's random source at the origin's
// first use; null when it cannot be drawn (no key is kept then, and the next
// use tries again).
const MeasureKey* MeasureKeyOf(const std::string& origin) {
  auto& keys = MeasureKeys();
  auto it = keys.find(origin);
  if (it == keys.end()) {
    MeasureKey key;
    ScopeWipe wipeKey(key.bytes, sizeof(key.bytes));
    if (generateRandom(key.bytes, sizeof(key.bytes)) != 1) return nullptr;
    it = keys.emplace(origin, key).first;
  }
  return &it->second;
}

// KeyedMeasure returns HMAC-MD5 under key of the digest written as 32
// hexadecimal digits (the engine's measure), as 32 upper-case hexadecimal
// digits; "" when hex is not such a digest.
std::string KeyedMeasure(const MeasureKey& key, const std::string& hex) {
  constexpr size_t kDigestSize = 16;
  if (hex.size() != 2 * kDigestSize) return std::string();
  unsigned char digest[kDigestSize];
  ScopeWipe wipeDigest(digest, sizeof(digest));
  if (!HexDecode(hex.data(), hex.size(), digest)) return std::string();
  unsigned char mac[EVP_MAX_MD_SIZE];
  ScopeWipe wipeMac(mac, sizeof(mac));
  unsigned int macSize = 0;
  if (HMAC(EVP_md5(), key.bytes, sizeof(key.bytes), digest, sizeof(digest), mac, &macSize) ==
          nullptr ||
      macSize != kDigestSize) {
    return std::string();
  }
  std::string text(2 * kDigestSize, '\0');
  HexEncode(mac, kDigestSize, &text[0]);
  return text;
}

using TextSetter = void (PasswordProtecter::*)(const std::string&);
using NumberSetter = void (PasswordProtecter::*)(uint32_t);

// The properties in the order they are compared. Exactly one setter of a row
// is set.
struct PropertyRow {
  const char* name;
  // Takes the value unchanged. Null marks a numeric row, and SetProperty then calls number without
  // testing it, so a row with neither setter would call through a null member pointer.
  TextSetter text;
  NumberSetter number;
};

// The names are distinct, so the order decides only how many comparisons a lookup takes. A new
// property needs one row here and no change in SetProperty.
const PropertyRow kProperties[] = {
    {"anti-replay-type", &PasswordProtecter::setAntiReplayType, nullptr},
    {"anti-replay-factor", &PasswordProtecter::setAntiReplayFactor, nullptr},
    {"algorithm", &PasswordProtecter::setAlgorithm, nullptr},
    {"account", &PasswordProtecter::setAccount, nullptr},
    {"salt", &PasswordProtecter::setSalt, nullptr},
    {"dictionary-filter", &PasswordProtecter::setDictionaryFilter, nullptr},
    {"accept-regexp", &PasswordProtecter::setAcceptRegexp, nullptr},
    {"required-content-type", nullptr, &PasswordProtecter::setRequiredContentType},
    {"max-length", nullptr, &PasswordProtecter::setMaxLength},
    {"min-length", nullptr, &PasswordProtecter::setMinLength},
    {"degree-rule", &PasswordProtecter::setDegreeRule, nullptr},
    {"plaintext-convert-type", &PasswordProtecter::setPlainTextConvertType, nullptr},
    {"cipher-format-type", &PasswordProtecter::setCipherFormatType, nullptr},
};

}  // namespace

void VelardWrap::InitInstance(const std::string& id) {
  PasswordProtecter* protecter = VelardWrapGetOrNewPasswordProtector(id);
  // A second call for the same id finds the same protector, so only the characters go; settings
  // such as the maximum length stay.
  if (protecter != nullptr) protecter->clear();
}

void VelardWrap::Clear(const std::string& id) {
  // This lookup does not create a protector, unlike the one in InitInstance, so clearing an
  // unknown id leaves the registry as it was.
  PasswordProtecter* protecter = VelardWrapGetPasswordProtector(id);
  if (protecter != nullptr) protecter->clear();
}

int VelardWrap::UnInstance(const std::string& id, const std::string& origin) {
  auto& keyboards = Keyboards();
  const auto it = keyboards.find(origin);
  if (it != keyboards.end() && it->second.keyboard) {
    it->second.keyboard->MemSetZero();
    it->second.keyboard.reset();
  }
  return VelardWrapRemovePasswordProtector(id);
}

void VelardWrap::SetProperty(const std::string& id, const std::string& name,
                             const std::string& value) {
  PasswordProtecter* protecter = VelardWrapGetPasswordProtector(id);
  if (protecter == nullptr) return;
  for (const PropertyRow& row : kProperties) {
    if (name != row.name) continue;
    // The row picks the conversion: "max-length" with " 16abc" passes 16 to its setter, while
    // "salt" with the same text would pass all of it.
    if (row.text != nullptr) {
      (protecter->*row.text)(value);
    } else {
      (protecter->*row.number)(CGlobalUtil::parseNumber(value));
    }
    return;
  }
}

int VelardWrap::SetKey(const std::string& id, int layer, const std::string& type,
                       const std::string& value) {
  PasswordProtecter* protecter = VelardWrapGetPasswordProtector(id);
  if (protecter == nullptr) return kVelardWrapNoValue;
  auto key = std::make_unique<PublicKey>(type, value);
  const int error = key->getError();
  if (error != 0) return error;
  if (layer == 0) {
    protecter->setLayer1Key(std::move(key));
  } else if (layer == 1) {
    protecter->setLayer2Key(std::move(key));
  }
  return 0;
}

int32_t VelardWrap::GetLength(const std::string& id) {
  PasswordProtecter* protecter = VelardWrapGetPasswordProtector(id);
  if (protecter == nullptr) return 0;
  return static_cast<int32_t>(protecter->getLength());
}

char* VelardWrap::GetDegree(const std::string& id) {
  PasswordProtecter* protecter = VelardWrapGetPasswordProtector(id);
  // Null means no protector; an existing protector with no characters still answers with a text.
  if (protecter == nullptr) return nullptr;
  return CopyText(protecter->getDegree());
}

char* VelardWrap::getMeasureValue(const std::string& id, const std::string& origin) {
  PasswordProtecter* protecter = VelardWrapGetPasswordProtector(id);
  if (protecter == nullptr) return nullptr;
  // The bare digest identifies the password to anyone who can guess: it
  // is wiped once keyed.
  std::string digest = protecter->getMeasureValue();
  ScopeWipe wipeDigest(&digest[0], digest.size());
  const MeasureKey* key = MeasureKeyOf(origin);
  return CopyText(key != nullptr ? KeyedMeasure(*key, digest) : std::string());
}

char* VelardWrap::getValue(const std::string& id, int* code, char* message) {
  // Preset so that two later paths need not set it: the return without a protector, and an empty
  // value without an error.
  if (code != nullptr) *code = kVelardWrapNoValue;
  PasswordProtecter* protecter = VelardWrapGetPasswordProtector(id);
  if (protecter == nullptr) return nullptr;
  const std::string value = protecter->getValue();
  // Read after getValue, because it tells how that call ended.
  const int error = protecter->getError();
  if (error != 0) {
    if (code != nullptr) *code = error;
    // The size is assumed, not passed in: a caller's buffer must hold kVelardWrapMessageSize
    // bytes. Error 302 writes "error code:302".
    if (message != nullptr) std::snprintf(message, kVelardWrapMessageSize, "error code:%d", error);
    return nullptr;
  }
  // An empty text leaves the preset 1000 in place, yet the caller still receives a block to
  // release.
  if (code != nullptr && !value.empty()) *code = 0;
  return CopyText(value);
}

int32_t VelardWrap::Verify(const std::string& id) {
  PasswordProtecter* protecter = VelardWrapGetPasswordProtector(id);
  if (protecter == nullptr) return 0;
  return static_cast<int32_t>(protecter->verify());
}

void VelardWrap::FreeMemory(char* block) {
  if (block == nullptr) return;
  // Wiped while the block is still allocated. The null test above must stay first, since strlen
  // cannot take null.
  qn_cleanse(block, std::strlen(block));
  delete[] block;
}

void VelardWrap::GetSoftKeyboard(int32_t* kbdid, std::string* upper, std::string* lower,
                                 const std::string& origin) {
  OriginKeyboard& mine = Keyboards()[origin];
  if (!mine.keyboard) mine.keyboard = std::make_unique<CPngSoftKeyboard>();
  CPngSoftKeyboard* keyboard = mine.keyboard.get();
  const int32_t id = keyboard->BuildKeyboard(&mine.ids);
  std::string upperPng;
  std::string lowerPng;
  keyboard->CreatePngs(&upperPng, &lowerPng);
  if (kbdid != nullptr) *kbdid = id;
  if (upper != nullptr) *upper = std::move(upperPng);
  if (lower != nullptr) *lower = std::move(lowerPng);
}

bool VelardWrap::SetPngSoftKeybordPosition(const std::string& id, int32_t kbdid, int nType, float x,
                                           float y, const std::string& origin) {
  const CPngSoftKeyboard* keyboard = KeyboardOf(origin);
  if (keyboard == nullptr) return false;
  // The key text is a password character: wiped before it is released.
  std::string key =
      keyboard->GetKeyWithId(kbdid, nType, static_cast<double>(x), static_cast<double>(y));
  ScopeWipe wipeKey(&key[0], key.size());
  if (key.empty()) return false;
  PasswordProtecter* protecter = VelardWrapGetPasswordProtector(id);
  if (protecter == nullptr) return false;
  if (key == "Backspace") {
    protecter->deleteLastCharacter();
  } else {
    protecter->appendCharacter(key[0]);
  }
  return true;
}

bool VelardWrap::HasSoftKeyboard(const std::string& origin) {
  return KeyboardOf(origin) != nullptr;
}
