/* open_cipher: a server's smallest use of the installed library, built
 * against it with pkg-config alone:
 *   cc open_cipher.c $(pkg-config --cflags --libs velard-server)
 *   open_cipher KEY.pem OPTIONS_JSON CIPHER_TEXT
 * adds KEY.pem under the id "k", opens CIPHER_TEXT with OPTIONS_JSON and
 * prints the factor and the password, one per line, for the chroot test
 * (a real server never prints a password). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <velard/server.h>

static char* read_file(const char* path, size_t* len) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  char* buf = NULL;
  size_t size = 0;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    char* grown = realloc(buf, size + n + 1);
    if (grown == NULL) {
      free(buf);
      fclose(f);
      return NULL;
    }
    buf = grown;
    memcpy(buf + size, chunk, n);
    size += n;
  }
  fclose(f);
  if (buf != NULL) buf[size] = '\0';
  *len = size;
  return buf;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: open_cipher KEY.pem OPTIONS_JSON CIPHER_TEXT\n");
    return 2;
  }
  size_t pem_len = 0;
  char* pem = read_file(argv[1], &pem_len);
  if (pem == NULL) {
    perror(argv[1]);
    return 1;
  }
  printf("library %s\n", velard_server_version());
  velard_keyring* ring = velard_keyring_new();
  int rc = velard_keyring_add_pem(ring, "k", pem, pem_len, NULL);
  free(pem);
  if (rc != VELARD_OK) {
    fprintf(stderr, "open_cipher: key refused: %s\n", velard_strerror(rc));
    velard_keyring_free(ring);
    return 1;
  }
  velard_result* r = NULL;
  rc = velard_open(ring, argv[2], argv[3], strlen(argv[3]), &r);
  if (rc != VELARD_OK) {
    fprintf(stderr, "open_cipher: %s\n", velard_strerror(rc));
    velard_keyring_free(ring);
    return 1;
  }
  size_t n = 0;
  const char* factor = velard_result_get(r, "factor", NULL);
  const char* password = velard_result_get(r, "password", &n);
  printf("factor %s\n", factor != NULL ? factor : "(none)");
  printf("password ");
  fwrite(password != NULL ? password : "", 1, password != NULL ? n : 0, stdout);
  printf("\n");
  velard_result_free(r);
  velard_keyring_free(ring);
  return 0;
}
