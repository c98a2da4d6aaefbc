// Linked into every program of a ThreadSanitizer build (see tovrel_tsan_programs).
//
// The sanitizer's clone() interceptor treats every clone as a fork: in the child it resets
// the sanitizer's state and, when the parent has other threads, turns off race detection
// and lock tracking for the calling thread. QProcess starts programs with
// clone(CLONE_VM | CLONE_VFORK): that child shares the parent's memory, so the reset lands
// in the parent, which then sees no locks on that thread (false races) and refuses to
// start threads ("starting new threads after multi-threaded fork"). A clone that shares
// memory goes straight to the C library; the child only calls exec or _exit.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/types.h>

typedef int (*CloneFunction)(int (*)(void*), void*, int, void*, ...);

int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  va_list ap;
  va_start(ap, arg);
  pid_t* parentTid = va_arg(ap, pid_t*);
  void* tls = va_arg(ap, void*);
  pid_t* childTid = va_arg(ap, pid_t*);
  va_end(ap);
  CloneFunction next = 0;
  if (flags & CLONE_VM) {
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (libc) {
      next = (CloneFunction)dlsym(libc, "clone");
      dlclose(libc);
    }
  }
  if (!next) next = (CloneFunction)dlsym(RTLD_NEXT, "clone");  // the sanitizer's
  return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
