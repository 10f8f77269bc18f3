/* no_random_shim.c: preloaded into render-host by no_random_device.sh. The
 * first open of "/dev/urandom" in the process fails with EACCES, as on a
 * machine whose random device cannot be read; later opens go through. The
 * engine draws its password mask in main, before anything else opens the
 * device, so the engine sees no random device while the script engine
 * (which needs the device for its own start and reads it later) runs. */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): the C library's feature switch */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <string.h>
#include <sys/types.h>

int open(const char* path, int flags, ...);
int open64(const char* path, int flags, ...);
/* NOLINTBEGIN(bugprone-reserved-identifier): the C library's names */
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
/* NOLINTEND(bugprone-reserved-identifier) */

static atomic_int refused;

/* Returns 1 when this open of path is the one to refuse. */
static int refuse(const char* path) {
  return path != NULL && strcmp(path, "/dev/urandom") == 0 && atomic_exchange(&refused, 1) == 0;
}

/* Opens path with the C library's own function name, unless this is the
 * open to refuse. */
static int open_through(const char* name, const char* path, int flags, mode_t mode) {
  if (refuse(path)) {
    errno = EACCES;
    return -1;
  }
  int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name);
  if (real == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return real(path, flags, mode);
}

static mode_t mode_argument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  return open_through("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  return open_through("open64", path, flags, mode);
}

int __open_2(const char* path, int flags) { return open_through("open", path, flags, 0); }

int __open64_2(const char* path, int flags) { return open_through("open64", path, flags, 0); }
