// server_fuzz.h: what the two fuzz targets of libvelard-server share: the
// page configurations, the keyring of the test keys, and the check that an
// opened text's fields are those its layout holds.
#ifndef FUZZ_SERVER_FUZZ_H
#define FUZZ_SERVER_FUZZ_H

#include <velard/server.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "server/tests/server_support.h"

namespace serverfuzz {

using servertest::PageConfig;

// Every configuration the page writes: algorithm, cipher format, layout.
inline const std::vector<PageConfig>& configurations() {
  // Built once on first use and never deleted, so the returned reference stays valid until the
  // process ends. The one-layer loops give 48 entries (two RSA names with 2 formats and sm2 with
  // 4, times 6 layouts), "rsa-rc4" gives 1 and the two-layer loops 132, so 181 in all.
  static const std::vector<PageConfig>* all = [] {
    auto* out = new std::vector<PageConfig>();
    const char* oneLayer[] = {"rsa-pkcs1", "rsa-keyou", "sm2"};
    const char* twoLayer[] = {"rsa-pkcs1_with_rsa-rc4", "rsa-keyou_with_rsa-rc4",
                              "sm2_with_rsa-rc4", "sm2_with_sm2"};
    const char* oneLayouts[] = {
        "anti-replay",           "anti-replay-colon",      "anti-replay-degree-colon",
        "anti-replay-colon-md5", "anti-replay-colon-sha1", "anti-replay-colon-sm3"};
    const char* twoLayouts[] = {"none",
                                "x9.8",
                                "x9.8-pan",
                                "8x-right-0x00",
                                "length-header-1",
                                "length-header-2",
                                "length-header-2-hex",
                                "length-header-2-fill-type1",
                                "length-header-3",
                                "length-header-4",
                                "length-header-5"};
    auto formats = [](const std::string& a) -> std::vector<std::string> {
      // A prefix test, so "sm2_with_rsa-rc4" and "sm2_with_sm2" get the DER formats as well as
      // "sm2".
      if (a.rfind("sm2", 0) == 0)
        return {"layer1_raw_hex", "layer1_raw_base64", "layer1_der_hex", "layer1_der_base64"};
      return {"layer1_raw_hex", "layer1_raw_base64"};
    };
    for (const char* a : oneLayer)
      for (const std::string& f : formats(a))
        for (const char* l : oneLayouts) out->push_back({a, f, l, ""});
    // One entry is enough: the plaintext of "rsa-rc4" takes the degree layout whatever the convert
    // type.
    out->push_back({"rsa-rc4", "layer1_raw_hex", "none", ""});
    // Only "x9.8-pan" gets a fourth value, since its block cannot be made without an account of
    // digits.
    for (const char* a : twoLayer)
      for (const std::string& f : formats(a))
        for (const char* l : twoLayouts)
          out->push_back({a, f, l, std::strcmp(l, "x9.8-pan") == 0 ? "5432101234567891" : ""});
    return out;
  }();
  return *all;
}

// The keyring of the test keys, made once.
inline const velard_keyring* keyring() {
  // release() gives up ownership, so the ring lives as long as the process and callers must not
  // free it.
  static velard_keyring* ring = servertest::testKeyring().release();
  return ring;
}

// Refuses the empty string, signs and spaces: "12" passes, "-1" and " 5" do not.
inline bool isDecimal(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The fields a layout holds (without the second layer's).
inline std::set<std::string> layoutFields(const std::string& layout) {
  if (layout == "degree" || layout == "anti-replay-degree-colon")
    return {"degree", "factor", "password"};
  if (layout == "anti-replay") return {"factor_length", "factor", "password_length", "password"};
  if (layout == "anti-replay-colon") return {"factor", "password"};
  // The trailing '-' keeps plain "anti-replay-colon" out of this case. A digest stands in for the
  // password here, so no "password" field is expected.
  if (layout.rfind("anti-replay-colon-", 0) == 0) return {"factor", "digest_algorithm", "digest"};
  if (layout == "none") return {"password"};
  if (layout == "x9.8") return {"pin_block", "pin"};
  if (layout == "x9.8-pan") return {"pin_block", "pan", "pin"};
  if (layout == "8x-right-0x00") return {"password", "fill"};
  if (layout == "length-header-1" || layout == "length-header-4")
    return {"header", "length", "password"};
  if (layout == "length-header-2" || layout == "length-header-2-hex" || layout == "length-header-5")
    return {"length", "password"};
  if (layout == "length-header-2-fill-type1" || layout == "length-header-3")
    return {"length", "password", "fill"};
  // The empty set marks an unknown layout name, which checkFitsLayout turns into a failure.
  return {};
}

// An opened result holds exactly its layout's fields (and, for two layers,
// the second layer's degree, factor and first-layer text), each consistent.
inline void checkFitsLayout(const velard_result* r, bool twoLayer) {
  const char* layout = velard_result_layout(r);
  // Must come before the call below, which builds a std::string from the pointer.
  FUZZ_CHECK(layout != nullptr);
  std::set<std::string> expected = layoutFields(layout);
  FUZZ_CHECK(!expected.empty());
  if (twoLayer) expected.insert({"degree", "factor", "layer1_text"});
  const auto fields = servertest::fieldsOf(r);
  std::set<std::string> names;
  for (const auto& f : fields) names.insert(f.first);
  // Equality works both ways: a missing field fails as surely as an extra one.
  FUZZ_CHECK(names == expected);
  // A name reported twice would collapse into one key of fields; comparing the counts shows it.
  FUZZ_CHECK(velard_result_count(r) == fields.size());
  if (fields.count("degree"))
    FUZZ_CHECK(fields.at("degree").size() == 1 &&
               std::strchr("EWMHSF", fields.at("degree")[0]) != nullptr);
  // Runs before the length comparison because std::stoul throws on text that does not start with a
  // number.
  for (const char* number : {"length", "fill", "factor_length", "password_length"})
    if (fields.count(number)) FUZZ_CHECK(isDecimal(fields.at(number)));
  // The length counts password bytes, so "8" needs a password of 8 bytes. "anti-replay" uses other
  // names for its lengths, which are checked only for being decimal.
  if (fields.count("length") && fields.count("password"))
    FUZZ_CHECK(std::stoul(fields.at("length")) == fields.at("password").size());
  if (fields.count("pin")) FUZZ_CHECK(isDecimal(fields.at("pin")));
  if (fields.count("factor")) FUZZ_CHECK(!fields.at("factor").empty());
}

}  // namespace serverfuzz

#endif  // FUZZ_SERVER_FUZZ_H
