/* residue_shim.c: an LD_PRELOAD library that looks into every heap block a
 * process gives back and reports each one that still holds a secret.
 *
 * Interposed releases: free, realloc and reallocarray (the old block), and
 * every form of operator delete (plain, sized, array, aligned, nothrow).
 * Before the block goes back to the allocator, its malloc_usable_size bytes
 * are searched for every secret in four spellings: the bytes as they are,
 * reversed (a big number kept least significant byte first), and as upper-
 * and lower-case hexadecimal.
 *
 * Secrets come from two places:
 *  - VELARD_RESIDUE_SECRETS: "name=HEX;name=HEX;..." (the bytes of each
 *    secret in hexadecimal, at least 4 bytes each).
 *  - The random device: every read of 8 or 16 bytes from a descriptor opened
 *    on /dev/urandom or /dev/random (open, open64, openat, openat64 and their
 *    fortified forms), and every getrandom call that returns 8 or 16 bytes,
 *    becomes a secret named random8#N / random16#N. The engine draws its RC4
 *    session keys as 16 bytes and the password mask as 8.
 *
 * Report (VELARD_RESIDUE_REPORT names a file to append to; stderr without
 * it), one line per finding, never the secret itself:
 *     velard-residue: HIT secret=NAME form=FORM block=SIZE via=FUNCTION
 * and, when the library is unloaded at exit:
 *     velard-residue: SUMMARY blocks=N bytes=N secrets=N random=N hits=N
 * With VELARD_RESIDUE_BACKTRACE=1 each hit is followed by the stack of the
 * release.
 *
 * The hot path uses no allocation and no C++ runtime: patterns live in static
 * tables indexed by their first two bytes; reports are written with write(2).
 * A spin lock serialises the scans and the growth of the tables; a per-thread
 * flag lets a release made by the shim itself pass unscanned. Not for use
 * with AddressSanitizer, which owns these functions itself. */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): the C library's feature switch */
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

/* glibc's own entry points, so that the real release bypasses this file. */
/* NOLINTBEGIN(bugprone-reserved-identifier): the C library's names */
extern void __libc_free(void* p);
extern void* __libc_realloc(void* p, size_t n);
/* NOLINTEND(bugprone-reserved-identifier) */

enum {
  kMaxPatterns = 8192,
  kMaxPatternBytes = 160,
  kMaxNameBytes = 40,
  kMaxTrackedFds = 4096,
};

struct Pattern {
  unsigned char bytes[kMaxPatternBytes];
  unsigned len;
  int next; /* next pattern with the same first two bytes, or -1 */
  char name[kMaxNameBytes];
  const char* form;
};

static struct Pattern g_patterns[kMaxPatterns];
static int g_pattern_count;
static int g_heads[65536]; /* first two bytes -> first pattern, or -1 */
static unsigned char g_random_fd[kMaxTrackedFds];
static int g_report_fd = 2;
static int g_backtrace;
static int g_ready;
static unsigned long g_blocks, g_bytes, g_hits, g_random_reads, g_secrets;
static volatile int g_lock;
static __thread int t_inside __attribute__((tls_model("initial-exec")));

static void lock(void) {
  while (__atomic_test_and_set(&g_lock, __ATOMIC_ACQUIRE)) {
  }
}
static void unlock(void) { __atomic_clear(&g_lock, __ATOMIC_RELEASE); }

/* ---- output without allocation ---- */

static void put(const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = syscall(SYS_write, g_report_fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= (size_t)w;
  }
}
static void puts_(const char* s) { put(s, strlen(s)); }
static void putnum(unsigned long v) {
  char buf[24];
  int i = sizeof buf;
  do {
    buf[--i] = (char)('0' + v % 10);
    v /= 10;
  } while (v != 0);
  put(buf + i, sizeof buf - (size_t)i);
}

/* ---- patterns ---- */

static void add_one(const char* name, const char* form, const unsigned char* bytes, unsigned len) {
  if (len < 4 || len > kMaxPatternBytes || g_pattern_count >= kMaxPatterns) return;
  struct Pattern* p = &g_patterns[g_pattern_count];
  memcpy(p->bytes, bytes, len);
  p->len = len;
  size_t n = strlen(name);
  if (n >= kMaxNameBytes) n = kMaxNameBytes - 1;
  memcpy(p->name, name, n);
  p->name[n] = '\0';
  p->form = form;
  unsigned head = (unsigned)bytes[0] | (unsigned)bytes[1] << 8;
  p->next = g_heads[head];
  /* Publish the pattern before its head, for scans on other threads. */
  __atomic_store_n(&g_heads[head], g_pattern_count, __ATOMIC_RELEASE);
  ++g_pattern_count;
}

/* Adds a secret in its four spellings. Called with the lock held. */
static void add_secret(const char* name, const unsigned char* bytes, unsigned len) {
  static const char kUpper[] = "0123456789ABCDEF";
  static const char kLower[] = "0123456789abcdef";
  unsigned char buf[kMaxPatternBytes];
  if (len < 4 || len > kMaxPatternBytes) return;
  ++g_secrets;
  add_one(name, "bytes", bytes, len);
  for (unsigned i = 0; i < len; ++i) buf[i] = bytes[len - 1 - i];
  add_one(name, "reversed", buf, len);
  if (2 * len <= kMaxPatternBytes) {
    for (unsigned i = 0; i < len; ++i) {
      buf[2 * i] = (unsigned char)kUpper[bytes[i] >> 4];
      buf[2 * i + 1] = (unsigned char)kUpper[bytes[i] & 15];
    }
    add_one(name, "HEX", buf, 2 * len);
    int has_letter = 0;
    for (unsigned i = 0; i < len; ++i) {
      buf[2 * i] = (unsigned char)kLower[bytes[i] >> 4];
      buf[2 * i + 1] = (unsigned char)kLower[bytes[i] & 15];
      has_letter |= (bytes[i] >> 4) > 9 || (bytes[i] & 15) > 9;
    }
    if (has_letter) add_one(name, "hex", buf, 2 * len);
  }
  memset(buf, 0, sizeof buf);
}

static int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Reads "name=HEX;name=HEX" from the environment. */
static void read_secrets(const char* text) {
  while (text != NULL && *text != '\0') {
    const char* end = strchr(text, ';');
    if (end == NULL) end = text + strlen(text);
    const char* eq = memchr(text, '=', (size_t)(end - text));
    if (eq != NULL && eq > text) {
      char name[kMaxNameBytes];
      size_t n = (size_t)(eq - text);
      if (n >= sizeof name) n = sizeof name - 1;
      memcpy(name, text, n);
      name[n] = '\0';
      unsigned char bytes[kMaxPatternBytes];
      unsigned len = 0;
      const char* h = eq + 1;
      int ok = 1;
      while (h + 1 < end && len < sizeof bytes) {
        int hi = nibble(h[0]), lo = nibble(h[1]);
        if (hi < 0 || lo < 0) {
          ok = 0;
          break;
        }
        bytes[len++] = (unsigned char)(hi << 4 | lo);
        h += 2;
      }
      if (ok && h == end) {
        add_secret(name, bytes, len);
      } else {
        puts_("velard-residue: ignoring malformed secret ");
        puts_(name);
        puts_("\n");
      }
      memset(bytes, 0, sizeof bytes);
    }
    text = *end == ';' ? end + 1 : end;
  }
}

static void record_random(const unsigned char* bytes, ssize_t n) {
  if (n != 8 && n != 16) return;
  char name[kMaxNameBytes];
  const char* prefix = n == 8 ? "random8#" : "random16#";
  size_t len = strlen(prefix);
  memcpy(name, prefix, len);
  lock();
  unsigned long index = ++g_random_reads;
  char digits[24];
  int i = sizeof digits;
  do {
    digits[--i] = (char)('0' + index % 10);
    index /= 10;
  } while (index != 0);
  memcpy(name + len, digits + i, sizeof digits - (size_t)i);
  name[len + sizeof digits - (size_t)i] = '\0';
  add_secret(name, bytes, (unsigned)n);
  unlock();
}

/* ---- scanning ---- */

static void report_hit(const struct Pattern* p, size_t size, const char* via) {
  puts_("velard-residue: HIT secret=");
  puts_(p->name);
  puts_(" form=");
  puts_(p->form);
  puts_(" block=");
  putnum(size);
  puts_(" via=");
  puts_(via);
  puts_("\n");
  if (g_backtrace) {
    void* frames[32];
    int n = backtrace(frames, 32);
    backtrace_symbols_fd(frames, n, g_report_fd);
  }
}

static void scan(void* block, const char* via) {
  if (block == NULL || !g_ready || t_inside) return;
  t_inside = 1;
  const size_t size = malloc_usable_size(block);
  const unsigned char* b = (const unsigned char*)block;
  unsigned char reported[kMaxPatterns / 8];
  lock();
  memset(reported, 0, (size_t)(g_pattern_count + 7) / 8);
  ++g_blocks;
  g_bytes += size;
  for (size_t i = 0; i + 1 < size; ++i) {
    int k = g_heads[(unsigned)b[i] | (unsigned)b[i + 1] << 8];
    for (; k >= 0; k = g_patterns[k].next) {
      const struct Pattern* p = &g_patterns[k];
      if (i + p->len <= size && memcmp(b + i, p->bytes, p->len) == 0 &&
          !(reported[k / 8] & (1u << (k % 8)))) {
        reported[k / 8] |= (unsigned char)(1u << (k % 8));
        ++g_hits;
        report_hit(p, size, via);
      }
    }
  }
  unlock();
  t_inside = 0;
}

/* ---- interposed releases ---- */

void free(void* p) {
  scan(p, "free");
  __libc_free(p);
}

void* realloc(void* p, size_t n) {
  scan(p, "realloc");
  return __libc_realloc(p, n);
}

void* reallocarray(void* p, size_t count, size_t size) {
  size_t n;
  if (__builtin_mul_overflow(count, size, &n)) {
    errno = ENOMEM;
    return NULL;
  }
  scan(p, "reallocarray");
  return __libc_realloc(p, n);
}

/* Each form is declared before it is defined: C has no operator delete to
 * declare it, and every function here is meant to be visible. */
#define DELETE_FORM(symbol, params, label) \
  void symbol params;                      \
  void symbol params {                     \
    scan(p, label);                        \
    __libc_free(p);                        \
  }

/* operator delete(void*), (void*, size_t), delete[] likewise, then the
 * aligned forms (std::align_val_t is a size_t) and the nothrow forms. */
DELETE_FORM(_ZdlPv, (void* p), "operator delete")
DELETE_FORM(_ZdlPvm, (void* p, size_t n __attribute__((unused))), "operator delete(sized)")
DELETE_FORM(_ZdaPv, (void* p), "operator delete[]")
DELETE_FORM(_ZdaPvm, (void* p, size_t n __attribute__((unused))), "operator delete[](sized)")
DELETE_FORM(_ZdlPvSt11align_val_t, (void* p, size_t a __attribute__((unused))),
            "operator delete(aligned)")
DELETE_FORM(_ZdlPvmSt11align_val_t,
            (void* p, size_t n __attribute__((unused)), size_t a __attribute__((unused))),
            "operator delete(sized,aligned)")
DELETE_FORM(_ZdaPvSt11align_val_t, (void* p, size_t a __attribute__((unused))),
            "operator delete[](aligned)")
DELETE_FORM(_ZdaPvmSt11align_val_t,
            (void* p, size_t n __attribute__((unused)), size_t a __attribute__((unused))),
            "operator delete[](sized,aligned)")
DELETE_FORM(_ZdlPvRKSt9nothrow_t, (void* p, const void* t __attribute__((unused))),
            "operator delete(nothrow)")
DELETE_FORM(_ZdaPvRKSt9nothrow_t, (void* p, const void* t __attribute__((unused))),
            "operator delete[](nothrow)")
DELETE_FORM(_ZdlPvSt11align_val_tRKSt9nothrow_t,
            (void* p, size_t a __attribute__((unused)), const void* t __attribute__((unused))),
            "operator delete(aligned,nothrow)")
DELETE_FORM(_ZdaPvSt11align_val_tRKSt9nothrow_t,
            (void* p, size_t a __attribute__((unused)), const void* t __attribute__((unused))),
            "operator delete[](aligned,nothrow)")

/* ---- the random device ---- */

static int is_random_device(const char* path) {
  return path != NULL && (strcmp(path, "/dev/urandom") == 0 || strcmp(path, "/dev/random") == 0);
}

static int track(int fd, const char* path) {
  if (fd >= 0 && fd < kMaxTrackedFds) g_random_fd[fd] = (unsigned char)is_random_device(path);
  return fd;
}

static int do_openat(int dirfd, const char* path, int flags, mode_t mode) {
  int fd = (int)syscall(SYS_openat, dirfd, path, flags, mode);
  return track(fd, path);
}

#define MODE_ARG(flags, mode)            \
  mode_t mode = 0;                       \
  if ((flags) & (O_CREAT | O_TMPFILE)) { \
    va_list ap;                          \
    va_start(ap, flags);                 \
    (mode) = (mode_t)va_arg(ap, int);    \
    va_end(ap);                          \
  }

int open(const char* path, int flags, ...) {
  MODE_ARG(flags, mode)
  return do_openat(AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  MODE_ARG(flags, mode)
  return do_openat(AT_FDCWD, path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
  MODE_ARG(flags, mode)
  return do_openat(dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
  MODE_ARG(flags, mode)
  return do_openat(dirfd, path, flags, mode);
}
/* The fortified forms, declared by the C library only under _FORTIFY_SOURCE.
 * NOLINTBEGIN(bugprone-reserved-identifier): the C library's names */
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
/* NOLINTEND(bugprone-reserved-identifier) */

int __open_2(const char* path, int flags) { return do_openat(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return do_openat(AT_FDCWD, path, flags, 0); }
int __openat_2(int dirfd, const char* path, int flags) { return do_openat(dirfd, path, flags, 0); }
int __openat64_2(int dirfd, const char* path, int flags) {
  return do_openat(dirfd, path, flags, 0);
}

int close(int fd) {
  if (fd >= 0 && fd < kMaxTrackedFds) g_random_fd[fd] = 0;
  return (int)syscall(SYS_close, fd);
}

ssize_t read(int fd, void* buf, size_t n) {
  ssize_t got = syscall(SYS_read, fd, buf, n);
  if (fd >= 0 && fd < kMaxTrackedFds && g_random_fd[fd]) record_random(buf, got);
  return got;
}

ssize_t getrandom(void* buf, size_t n, unsigned flags) {
  ssize_t got = syscall(SYS_getrandom, buf, n, flags);
  record_random(buf, got);
  return got;
}

/* ---- set-up and summary ---- */

__attribute__((constructor(101))) static void shim_start(void) {
  for (int i = 0; i < 65536; ++i) g_heads[i] = -1;
  const char* report = getenv("VELARD_RESIDUE_REPORT");
  if (report != NULL && *report != '\0') {
    int fd =
        (int)syscall(SYS_openat, AT_FDCWD, report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) g_report_fd = fd;
  }
  const char* bt = getenv("VELARD_RESIDUE_BACKTRACE");
  g_backtrace = bt != NULL && strcmp(bt, "1") == 0;
  if (g_backtrace) {
    void* frame[1];
    t_inside = 1; /* backtrace loads libgcc_s on first use */
    backtrace(frame, 1);
    t_inside = 0;
  }
  lock();
  read_secrets(getenv("VELARD_RESIDUE_SECRETS"));
  unlock();
  g_ready = 1;
  puts_("velard-residue: START\n");
}

__attribute__((destructor(101))) static void shim_end(void) {
  lock();
  puts_("velard-residue: SUMMARY blocks=");
  putnum(g_blocks);
  puts_(" bytes=");
  putnum(g_bytes);
  puts_(" secrets=");
  putnum(g_secrets);
  puts_(" random=");
  putnum(g_random_reads);
  puts_(" hits=");
  putnum(g_hits);
  puts_("\n");
  unlock();
}
