// residue_leaky.cpp: a program that releases secrets the wrong way, one way
// per mode, so that the residue test can show the shim catches each release
// path (and stays quiet for the one mode that wipes before releasing).
//
//     residue_leaky MODE SECRET
//
// SECRET is a text the test also hands the shim. Modes that read the random
// device draw 16 bytes from /dev/urandom as the engine draws an RC4 key.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "security/base/secure_buffer.h"

namespace {

// Keeps the compiler from proving a block dead and removing the copy or the
// whole allocation.
void Escape(void* p) { __asm__ volatile("" : : "r"(p) : "memory"); }

bool DrawKey(unsigned char key[16]) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = read(fd, key, 16) == 16;
  close(fd);
  return ok;
}

char* HeapCopy(const char* text, size_t n) {
  char* p = static_cast<char*>(std::malloc(n));
  if (p == nullptr) std::abort();
  std::memcpy(p, text, n);
  Escape(p);
  return p;
}

int Run(const std::string& mode, const char* secret) {
  const size_t n = std::strlen(secret);
  if (mode == "free") {
    std::free(HeapCopy(secret, n));
  } else if (mode == "realloc") {
    // The old block is released holding the text; the new one is wiped.
    char* p = HeapCopy(secret, n);
    p = static_cast<char*>(std::realloc(p, 1 << 20));
    if (p == nullptr) return 1;
    qn_cleanse(p, n);
    std::free(p);
  } else if (mode == "delete[]") {
    char* p = new char[n];
    std::memcpy(p, secret, n);  // NOLINT(bugprone-not-null-terminated-result): bytes, not a string
    Escape(p);
    delete[] p;
  } else if (mode == "delete-sized") {
    void* p = ::operator new(n);
    std::memcpy(p, secret, n);
    Escape(p);
    ::operator delete(p, n);
  } else if (mode == "delete-aligned") {
    void* p = ::operator new(n, std::align_val_t(64));
    std::memcpy(p, secret, n);
    Escape(p);
    ::operator delete(p, std::align_val_t(64));
  } else if (mode == "string") {
    // An ordinary std::string long enough to live on the heap.
    std::string copy(secret);
    copy += std::string(32, '.');
    Escape(&copy[0]);
  } else if (mode == "reversed") {
    char* p = HeapCopy(secret, n);
    for (size_t i = 0; i < n / 2; ++i) std::swap(p[i], p[n - 1 - i]);
    std::free(p);
  } else if (mode == "random-key" || mode == "random-key-hex" || mode == "clean") {
    unsigned char key[16];
    ScopeWipe key_wipe(key, sizeof key);
    if (!DrawKey(key)) return 1;
    char* p = static_cast<char*>(std::malloc(64));
    if (p == nullptr) return 1;
    if (mode == "random-key-hex") {
      for (size_t i = 0; i < 16; ++i) std::snprintf(p + 2 * i, 3, "%02X", key[i]);
    } else {
      std::memcpy(p, key, 16);
    }
    Escape(p);
    if (mode == "clean") {
      char* q = HeapCopy(secret, n);
      qn_cleanse(q, n);
      std::free(q);
      qn_cleanse(p, 64);
    }
    std::free(p);
  } else {
    std::fprintf(stderr, "residue_leaky: unknown mode %s\n", mode.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: residue_leaky MODE SECRET\n");
    return 2;
  }
  return Run(argv[1], argv[2]);
}
