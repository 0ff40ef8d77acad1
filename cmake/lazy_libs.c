/* The resolver behind the stand-ins of lazy-stubs.sh: loads the library that
   has the function (once; a library the process already holds, such as the
   libssl that libcurl brings, is the same copy) and puts the function in the
   stand-in's pointer. A library that cannot be loaded ends the process, as
   the dynamic loader would have done at start-up. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

extern const char* const tv_lazy_sonames[];
extern const unsigned tv_lazy_library_count;
extern const char* const tv_lazy_names[];
extern const unsigned char tv_lazy_library[];
extern void* tv_lazy_pointers[];

static pthread_mutex_t sLock = PTHREAD_MUTEX_INITIALIZER;
static void* sHandles[16];

void* tv_lazy_resolve(unsigned long pIndex) {
  unsigned aLibrary = tv_lazy_library[pIndex];
  pthread_mutex_lock(&sLock);
  if (!sHandles[aLibrary]) {
    /* Global, so that libraries loaded later (libcurl's libssl) bind to it. */
    sHandles[aLibrary] = dlopen(tv_lazy_sonames[aLibrary], RTLD_NOW | RTLD_GLOBAL);
    if (!sHandles[aLibrary]) {
      fprintf(stderr, "tolvane: %s\n", dlerror());
      _Exit(127);
    }
  }
  void* aFunction = dlsym(sHandles[aLibrary], tv_lazy_names[pIndex]);
  if (!aFunction) {
    fprintf(stderr, "tolvane: %s: no %s\n", tv_lazy_sonames[aLibrary], tv_lazy_names[pIndex]);
    _Exit(127);
  }
  __atomic_store_n(&tv_lazy_pointers[pIndex], aFunction, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&sLock);
  return aFunction;
}
