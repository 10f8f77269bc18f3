// sec_utils.h: the engine's primitive helpers: memory, random bytes,
// hexadecimal and base64 texts, the two RSA paddings, the RSA public-key
// operation, the X9.8 PIN block and the DER modulus reader.
//
// Conventions: every result buffer or text is allocated with QnMalloc and the
// caller releases it with QnFree, which wipes it; callers hold it in a
// qn::QnPtr where it is returned (through qn::QnOut for an out-parameter),
// so every path out releases it. Hexadecimal text produced
// here is upper case; hexadecimal text read here may be in either case.
// Nothing here throws or logs.
#ifndef SECURITY_SEC_UTILS_H
#define SECURITY_SEC_UTILS_H

#include <cstddef>

#include "security/base/hex.h"        // HexEncode, the one encoder
#include "security/base/qn_memory.h"  // QnMalloc, QnFree, QnRealloc, qn::QnPtr, qn::QnOut

// ---- Memory --------------------------------------------------------------

// qn_memcpy and qn_strcpy are the engine's documented copy helpers; nothing
// in this tree calls them but their tests.
//
// qn_memcpy copies |len| bytes from |src| to |dst| forward, byte by byte, and
// returns |dst|. Returns null and copies nothing when |len| is 0 or either
// pointer is null; copies nothing (and returns |dst|) when |dst| equals |src|.
void* qn_memcpy(void* dst, const void* src, size_t len);

// qn_strcpy copies the NUL-terminated |src| with its terminator into |dst|
// and returns |dst|; null when either is null. REQUIRES: |dst| has room for
// strlen(src) + 1 bytes.
char* qn_strcpy(char* dst, const char* src);

// ---- Random bytes --------------------------------------------------------

// generateRandom fills |buf| with |size| bytes read from "/dev/urandom",
// reading until all are there. The device is opened once (read-only,
// close-on-exec) and its descriptor stays open for the life of the process;
// calls from several threads at once are safe. Returns 1 on success, 0 when
// |buf| is null (with |size| > 0) or the device cannot be opened or read.
[[nodiscard]] int generateRandom(unsigned char* buf, size_t size);

// ---- Hexadecimal ---------------------------------------------------------

// Bin2Hex returns 2 * |len| upper-case hexadecimal digits of |data|, high
// nibble first, as a NUL-terminated text; the caller frees it with QnFree.
// Returns null when |data| is null, |len| is 0 or allocation fails.
[[nodiscard]] char* Bin2Hex(const unsigned char* data, size_t len);

// Hex2Bin decodes |text| two digits per byte, high nibble first; an odd
// number of characters reads as if a "0" led the text, and a character other
// than 0-9, a-f, A-F counts as the nibble 0. On success returns 1 and stores
// an owned buffer (free with QnFree; never null, even for the empty text)
// and its length. Returns 0, with *bytes null and *len 0 where they can be
// written, when |text|, |bytes| or |len| is null or allocation fails.
[[nodiscard]] int Hex2Bin(const char* text, unsigned char** bytes, size_t* len);

// hex2bin is the fixed-room form of Hex2Bin that the SM2 layer decodes its
// coordinates with. WARNING: it answers 0 for success, the opposite of
// Hex2Bin and of the rest of this header; both names and their answers are
// the engine's documented interface, so they stay as they are. Code that
// needs no fixed room calls Hex2Bin.
//
// hex2bin decodes |text| as Hex2Bin does into |dst|, which has room for
// *capacity bytes. Returns 0 and sets *capacity to the decoded length when it
// fits; returns 16 when the text decodes to more than *capacity bytes, and 1
// when an argument is null; on failure *capacity is set to 0 (when it can be
// written) and |dst| is left unchanged.
[[nodiscard]] int hex2bin(const char* text, unsigned char* dst, size_t* capacity);

// isHexString is true when |text| is one or more of the characters 0-9,
// a-f, A-F and nothing else; false for null and the empty text.
bool isHexString(const char* text);

// ---- Base64 (standard alphabet, "=" padding) -------------------------------

// QnBase64Encode returns the base64 text of |data| on one line (b64encode
// without line breaks); the caller frees it with QnFree. Returns null when
// |data| is null with |len| > 0, or allocation fails. Zero bytes give "".
[[nodiscard]] char* QnBase64Encode(const unsigned char* data, size_t len);

// QnBase64Decode decodes the |len| characters at |text| as b64decode does
// (a NUL among them counts as a character outside the alphabet). Returns an
// owned buffer (free with QnFree; not null for an empty result) and sets
// *outLen to its length; returns null with *outLen 0 on any failure.
[[nodiscard]] unsigned char* QnBase64Decode(const char* text, size_t len, size_t* outLen);

// ---- RSA -----------------------------------------------------------------

// RSA_MAX_MODULUS_BITS is the longest modulus RSAEncrypt accepts.
constexpr size_t RSA_MAX_MODULUS_BITS = 4096;

// RSASize returns the byte length of the modulus |modulusHex| (read as
// Hex2Bin reads it, leading zero bytes not counted): 0 for null, the empty
// text or an all-zero modulus.
size_t RSASize(const char* modulusHex);

struct BigInt;

// RSAPublicOp is the engine's one RSA public operation: it sets *c to
// m^65537 mod n. Returns 1 on success; returns 0, with *c set to zero, when
// n is zero or longer than RSA_MAX_MODULUS_BITS bits. RSAEncrypt and the
// padded-block layers all come here.
[[nodiscard]] int RSAPublicOp(BigInt* c, const BigInt& m, const BigInt& n);

// RSAEncrypt returns m^65537 mod n for the modulus n = |modulusHex| and the
// message m = |messageHex| (both read as hexadecimal, in either case) as
// 2 * RSASize(modulusHex) upper-case hexadecimal digits, left-padded with
// "0"; the caller frees it with QnFree. Returns null when either text is
// null, the modulus is zero or longer than RSA_MAX_MODULUS_BITS bits, the
// message does not fit in a BigInt, or allocation fails. The message is
// not padded here (see addPKCS1Padding, addKeyouPadding).
[[nodiscard]] char* RSAEncrypt(const char* modulusHex, const char* messageHex);

// addPKCS1Padding returns the |size|-byte EME-PKCS1-v1_5 block (type 2) of
// the |len| bytes at |data|: 00 02, size - len - 3 random non-zero bytes,
// 00, data. The caller frees it with QnFree.
// Returns null when |data| is null, |len| is 0, |size| < len + 11, or random
// bytes or memory are not available.
[[nodiscard]] unsigned char* addPKCS1Padding(size_t size, const unsigned char* data, size_t len);

// addKeyouPadding returns the |size|-byte Keyou block of the |len| bytes at
// |data|: with |asciiLength| non-zero, the bytes 0x30 + len / 10 and
// 0x30 + len % 10; otherwise 0x00 and len; then data, then random non-zero
// filler up to |size|. The caller frees it with QnFree. Returns null when |data| is null, |len| is
// 0, len + 2 > size, the length does not fit its header bytes (len / 10 > 0xCF with asciiLength,
// len > 0xFF without), or random bytes or memory are not available.
[[nodiscard]] unsigned char* addKeyouPadding(size_t size, const unsigned char* data, size_t len,
                                             int asciiLength);

// ---- X9.8 PIN block --------------------------------------------------------

// ANSI_X98_PIN_BLOCK_SIZE is the byte length of a PIN block.
constexpr size_t ANSI_X98_PIN_BLOCK_SIZE = 8;

// ansi_x98_pin_converter returns the 8-byte ANSI X9.8 / ISO 9564-1 format 0
// PIN block of |pin| (4 to 12 decimal digits). With |pan| null the block is
// the PIN field alone; otherwise |pan| must be one or more decimal digits and
// the block is the PIN field XOR the PAN field (the rightmost 12 digits
// before the check digit). The caller frees the block with QnFree. Returns null when |pin| is null
// or not 4 to 12 digits, |pan| is empty or holds a non-digit, or allocation fails.
[[nodiscard]] unsigned char* ansi_x98_pin_converter(const char* pin, const char* pan);

// ---- DER -----------------------------------------------------------------

// getModulusFromPublicKey reads |derHex|, the hexadecimal text (either case,
// two digits a byte) of a DER RSAPublicKey (SEQUENCE { modulus INTEGER,
// publicExponent INTEGER }) whose exponent is 65537 (the three bytes
// 01 00 01) and returns the modulus without leading zero bytes as upper-case
// hexadecimal text; the caller frees it with QnFree. Returns null when
// |derHex| is null or not such hexadecimal, the bytes are not exactly that
// SEQUENCE of two INTEGERs (a byte before or after it or after the exponent
// inside it, another tag, an indefinite length or one that does not fit),
// the exponent differs, the modulus is negative (its first byte 80 or
// above), zero or empty, or allocation fails. It is lenient where BER is:
// a length in a longer form than needed and leading zero bytes of the
// modulus beyond the one a high first byte needs are accepted.
[[nodiscard]] char* getModulusFromPublicKey(const char* derHex);

#endif  // SECURITY_SEC_UTILS_H
