/* memcheck_faulty.c: faults memcheck must report, to show that the wrapper
 * turns them into a failing exit status.
 *     memcheck_faulty leak | uninit | clean */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void* volatile g_sink;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (strcmp(argv[1], "leak") == 0) {
    g_sink = malloc(64); /* the only pointer is dropped: a definite leak */
    g_sink = NULL;
  } else if (strcmp(argv[1], "uninit") == 0) {
    int* p = malloc(sizeof *p);
    if (p == NULL) return 2;
    g_sink = p;
    if (*(int* volatile)p > 0) puts("positive"); /* depends on an unset value */
    free(p);
  } else if (strcmp(argv[1], "clean") == 0) {
    void* p = malloc(64);
    g_sink = p;
    free(p);
  } else {
    return 2;
  }
  return 0;
}
