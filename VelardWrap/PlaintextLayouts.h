// PlaintextLayouts.h: the layouts that turn a password and an anti-replay
// factor into the first layer's plaintext, one table row per convert type.
#ifndef VELARDWRAP_PLAINTEXTLAYOUTS_H
#define VELARDWRAP_PLAINTEXTLAYOUTS_H

#include <cstddef>
#include <string>

#include "VelardWrap/VelardWrapTypes.h"
#include "security/base/secure_buffer.h"

// PlaintextBuilder gathers the pieces of a plaintext in wiping storage and
// hands them out as one QnMalloc'ed buffer.
class PlaintextBuilder {
 public:
  void add(const void* data, size_t len);
  void add(const char* text);
  // addTwoDigits appends the two decimal digits of n. REQUIRES: n < 100.
  void addTwoDigits(unsigned long n);
  // addTwoHexDigits appends the two upper-case hexadecimal digits of n.
  // REQUIRES: n < 256.
  void addTwoHexDigits(unsigned long n);
  // addUpperHex appends the 2 * len upper-case hexadecimal digits of data.
  void addUpperHex(const unsigned char* data, size_t len);
  // zeroFillTo appends zero bytes until the plaintext is total bytes long.
  void zeroFillTo(size_t total);
  [[nodiscard]] size_t size() const { return bytes_.size(); }
  [[nodiscard]] const unsigned char* data() const { return bytes_.data(); }

  // handOut stores a new buffer with the bytes (release with QnFree, which
  // wipes it) and their length; returns false, storing nothing, when memory
  // is not available.
  [[nodiscard]] bool handOut(signed char** out, unsigned long* outLength) const;

 private:
  SecureBytes bytes_;
};

// PlaintextInput is what a layout writes from. The texts are borrowed.
struct PlaintextInput {
  const char* password;
  size_t passwordLength;
  const char* factor;
  size_t factorLength;
  const std::string& account;
  DEGREE_RULE_TYPE rule;  // rates the degree letter
};

// PlaintextLayout is one convert type's layout. A layout pairs with the
// algorithms of its number of layers only. The limits are checked before the
// writer runs, in this order: factorLength below factorBelow (else 205),
// passwordLength at least passwordAtLeast (else 211), passwordLength below
// passwordBelow (else 206).
struct PlaintextLayout {
  const std::string* name;  // the convert type, matched in any letter case
  unsigned layers;          // 1 or 2
  size_t factorBelow;
  size_t passwordAtLeast;
  size_t passwordBelow;
  // write appends the plaintext to *out; on failure it returns false with
  // *code set to the error code, or left at 0 when the failure has none.
  bool (*write)(const PlaintextInput& in, PlaintextBuilder* out, int* code);
};

// FindPlaintextLayout returns the layout named name (any letter case), or
// null when there is none.
[[nodiscard]] const PlaintextLayout* FindPlaintextLayout(const std::string& name);

// PlaintextLimitError returns the error code of the first limit of layout
// that the lengths break, or 0 when they keep every limit.
[[nodiscard]] int PlaintextLimitError(const PlaintextLayout& layout, size_t passwordLength,
                                      size_t factorLength);

#endif  // VELARDWRAP_PLAINTEXTLAYOUTS_H
