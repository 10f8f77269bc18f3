/* velard/server.h: the server side of the secure password input.
 *
 * A page encrypts what the user typed for its server; this library opens
 * those cipher texts again with the server's private keys and takes the
 * plaintext apart (the password or PIN, the anti-replay factor, the degree
 * letter, whatever the page's layout holds).
 *
 *   velard_keyring *ring = velard_keyring_new();
 *   velard_keyring_add_pem(ring, "rsa-2026", pem, pem_len, NULL);
 *   velard_result *r = NULL;
 *   int rc = velard_open(ring,
 *       "{\"algorithm\":\"rsa-pkcs1\",\"plaintext-convert-type\":\"anti-replay-colon\","
 *       "\"anti-replay-type\":\"random\",\"key\":\"rsa-2026\"}",
 *       cipher_text, cipher_len, &r);
 *   if (rc == VELARD_OK) {
 *     size_t n;
 *     const char *password = velard_result_get(r, "password", &n);
 *     ...
 *     velard_result_free(r);
 *   } else {
 *     fprintf(stderr, "login refused: %s\n", velard_strerror(rc));
 *   }
 *   velard_keyring_free(ring);
 *
 * Rules of the interface:
 * - Every function returns an integer code (VELARD_OK, or one of the codes
 *   below) or a pointer; nothing throws, prints or aborts across this
 *   boundary. Memory exhaustion is reported as VELARD_ERR_NO_MEMORY.
 * - A keyring is filled first (velard_keyring_add_pem) and then shared: any
 *   number of threads may call velard_open on one keyring at once, with no
 *   lock on that path. Adding keys while other threads open is not allowed.
 * - Every failure after the private-key operation (padding, envelope fields,
 *   layout) reads the same: VELARD_ERR_CANNOT_OPEN. PKCS#1 v1.5 uses implicit
 *   rejection, so a bad padding costs the same time as a good one. Nothing
 *   tells a caller which check failed; velard_open_verbose is for the
 *   operator's own diagnosis, never for answers sent to a client.
 * - A result owns its fields; velard_result_free wipes them. Texts returned
 *   by velard_result_get are NUL-terminated and also carry their length (a
 *   password may hold any byte).
 */
#ifndef VELARD_SERVER_H
#define VELARD_SERVER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VELARD_API __attribute__((visibility("default")))
#else
#define VELARD_API
#endif

/* The codes. Numbers are stable; new codes are only ever added. */
enum {
  VELARD_OK = 0,
  VELARD_ERR_INVALID_ARGUMENT = 1, /* a null pointer or a length where none may be */
  VELARD_ERR_NO_MEMORY = 2,
  VELARD_ERR_BAD_OPTIONS = 3,      /* options_json is not a JSON object of texts */
  VELARD_ERR_UNKNOWN_OPTION = 4,   /* an option value the page API does not know */
  VELARD_ERR_OPTIONS_MISMATCH = 5, /* options that do not fit together (layout for algorithm) */
  VELARD_ERR_UNKNOWN_KEY_ID = 6,   /* "key" or "key2" names no key of the keyring */
  VELARD_ERR_KEY_KIND = 7,         /* the named key is not of the kind the layer needs */
  VELARD_ERR_BAD_PEM = 8,          /* not a private key in PEM, or a wrong passphrase */
  VELARD_ERR_DUPLICATE_KEY_ID = 9, /* the keyring already holds a key of that id */
  VELARD_ERR_MALFORMED = 10,       /* the cipher text is not of the configured form */
  VELARD_ERR_CANNOT_OPEN = 11      /* the one answer for every failure after the private
                                      operation: wrong key, changed byte, bad padding,
                                      plaintext that does not hold the layout */
};

typedef struct velard_keyring velard_keyring;
typedef struct velard_result velard_result;

/* A new, empty keyring; NULL only when memory is exhausted. */
VELARD_API velard_keyring* velard_keyring_new(void);
/* Frees the keyring and its keys. NULL is allowed. */
VELARD_API void velard_keyring_free(velard_keyring* ring);

/* Adds a private key under key_id, the name later options give as "key" or
 * "key2". pem holds pem_len bytes: an RSA private key (PKCS#1 or PKCS#8) or
 * an SM2 private key (PKCS#8 or SEC1), plain or encrypted; passphrase is
 * NULL for a plain PEM and is never prompted for. */
VELARD_API int velard_keyring_add_pem(velard_keyring* ring, const char* key_id, const char* pem,
                                      size_t pem_len, const char* passphrase);

/* Opens one cipher text. options_json is a JSON object with the page's
 * initinput options, the same names and values ("algorithm",
 * "plaintext-convert-type", "cipher-format-type", "anti-replay-type",
 * "account" for the PAN layouts, ...), plus "key" and, for the two-layer
 * algorithms, "key2", naming keyring ids. On VELARD_OK *out is a new result
 * the caller frees; on any other code *out is NULL. */
VELARD_API int velard_open(const velard_keyring* ring, const char* options_json,
                           const char* cipher_text, size_t cipher_len, velard_result** out);

/* As velard_open; on failure, when detail is not NULL, also writes a
 * NUL-terminated one-line description of the failed check (at most
 * detail_size bytes) for the operator. Never pass that text on to a client.
 * Its result also carries the field "plaintext": the first layer's whole
 * plaintext, for the operator's diagnosis. */
VELARD_API int velard_open_verbose(const velard_keyring* ring, const char* options_json,
                                   const char* cipher_text, size_t cipher_len, velard_result** out,
                                   char* detail, size_t detail_size);

/* As velard_open_verbose, but a VELARD_ERR_CANNOT_OPEN failure is described
 * by its one text alone: the other codes concern the options, the keys and
 * the form of the text, found before any private operation, and their
 * descriptions may be shown to whoever sent the request. */
VELARD_API int velard_open_detail(const velard_keyring* ring, const char* options_json,
                                  const char* cipher_text, size_t cipher_len, velard_result** out,
                                  char* detail, size_t detail_size);

/* A field of the opened plaintext by name ("password", "factor", "degree",
 * "pin", "layer1_text", ... as velard-decrypt names them), NUL-terminated,
 * its length in *len when len is not NULL; NULL when the layout has no such
 * field. The text lives as long as the result. */
VELARD_API const char* velard_result_get(const velard_result* result, const char* field,
                                         size_t* len);
/* The number of fields, and the name of field i (0-based), for listing them. */
VELARD_API size_t velard_result_count(const velard_result* result);
VELARD_API const char* velard_result_name(const velard_result* result, size_t i);
/* The layout the plaintext was read by (a plaintext-convert-type text, or
 * "degree" for "rsa-rc4", whose plaintext is always the degree layout). */
VELARD_API const char* velard_result_layout(const velard_result* result);
/* Wipes every field and frees the result. NULL is allowed. */
VELARD_API void velard_result_free(velard_result* result);

/* One line for a code; never NULL. */
VELARD_API const char* velard_strerror(int code);
/* The library's version, "MAJOR.MINOR.PATCH". */
VELARD_API const char* velard_server_version(void);

#ifdef __cplusplus
}
#endif

#endif /* VELARD_SERVER_H */
