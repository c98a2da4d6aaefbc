// Preloaded into a process, makes it see a machine of 64 processors, by every call that
// tells a library how many there are: the affinity of a process and of a thread, the
// processors online and configured. An affinity set is kept as asked (what the process
// then reads back) and applied to the real processors it was started on (a test pinned to
// some keeps them), each taken as the one its number falls on among them. glibc's allocator counts the processors by a system call of its own,
// which nothing preloaded sees: the test gives it a 64-processor machine's limit of
// arenas through its tunable.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

enum { kProcessors = 64 };

static cpu_set_t g_asked;
static int g_set;

static void Seen(size_t size, cpu_set_t* mask) {
  memset(mask, 0, size);
  for (int cpu = 0; cpu < kProcessors && (size_t)cpu / 8 < size; ++cpu)
    if (!g_set || CPU_ISSET(cpu, &g_asked)) CPU_SET_S(cpu, size, mask);
}

// The real processors the process was started on.
static cpu_set_t g_started;
static int g_startedCount;

__attribute__((constructor)) static void TakeStarted(void) {
  CPU_ZERO(&g_started);
  if (syscall(SYS_sched_getaffinity, 0, sizeof g_started, &g_started) < 0) CPU_SET(0, &g_started);
  g_startedCount = CPU_COUNT(&g_started);
  if (g_startedCount == 0) {
    CPU_SET(0, &g_started);
    g_startedCount = 1;
  }
}

// The `n`th (from 0, wrapping) of the processors the process was started on.
static int Started(int n) {
  n %= g_startedCount;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &g_started) && n-- == 0) return cpu;
  return 0;
}

int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* mask) {
  (void)pid;
  if (size < kProcessors / 8) return (int)syscall(SYS_sched_getaffinity, pid, size, mask) < 0 ? -1 : 0;
  Seen(size, mask);
  return 0;
}

int pthread_getaffinity_np(pthread_t thread, size_t size, cpu_set_t* mask) {
  (void)thread;
  if (size < kProcessors / 8) return 22;  // EINVAL
  Seen(size, mask);
  return 0;
}

int sched_setaffinity(pid_t pid, size_t size, const cpu_set_t* mask) {
  cpu_set_t real;
  CPU_ZERO(&real);
  CPU_ZERO(&g_asked);
  for (int cpu = 0; cpu < kProcessors && (size_t)cpu / 8 < size; ++cpu)
    if (CPU_ISSET_S(cpu, size, mask)) {
      CPU_SET(cpu, &g_asked);
      CPU_SET(Started(cpu), &real);
    }
  if (CPU_COUNT(&g_asked) == 0) return (int)syscall(SYS_sched_setaffinity, pid, size, mask);
  g_set = 1;
  return (int)syscall(SYS_sched_setaffinity, pid, sizeof real, &real) < 0 ? -1 : 0;
}

int pthread_setaffinity_np(pthread_t thread, size_t size, const cpu_set_t* mask) {
  (void)thread;
  return sched_setaffinity(0, size, mask) == 0 ? 0 : 22;
}

int get_nprocs(void) { return kProcessors; }
int get_nprocs_conf(void) { return kProcessors; }

long sysconf(int name) {
  if (name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF) return kProcessors;
  long (*real)(int) = (long (*)(int))dlsym(RTLD_NEXT, "sysconf");
  return real ? real(name) : -1;
}

long __sysconf(int name) { return sysconf(name); }
