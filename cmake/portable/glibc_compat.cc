// Compiled only into the jar's copy of the native library, which is linked
// with -Wl,--wrap=NAME for each symbol below: the references that the
// objects and the static libstdc++ and libgcc make to a glibc symbol newer
// than DROVEL_GLIBC_FLOOR land on __wrap_NAME, which calls the same function
// under its oldest version. Older glibc releases then load the library too.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>

// Binds the undefined symbol LOCAL to NAME@VERSION.
// Version names such as GLIBC_2.2.5 are not C++ tokens: formatting would
// split them.
// clang-format off
#define DROVEL_SYMVER(local, name, version) __asm__(".symver " #local "," #name "@" #version)

extern "C" {

// exp@GLIBC_2.29 is the same routine as exp@GLIBC_2.2.5 without the SVID
// error hook, which only acts on overflow and underflow and then returns
// the same value (HUGE_VAL or 0) and sets the same errno.
double drovel_exp_2_2_5(double x);
DROVEL_SYMVER(drovel_exp_2_2_5, exp, GLIBC_2.2.5);
__attribute__((visibility("hidden"))) double __wrap_exp(double x) { return drovel_exp_2_2_5(x); }

// glibc 2.34 moved libpthread into libc and gave these new versions; the
// old ones, in libpthread.so.0 before 2.34, are the same functions.
#define DROVEL_PTHREAD_COMPAT(ret, name, params, args)                            \
  ret drovel_##name##_2_2_5 params;                                               \
  DROVEL_SYMVER(drovel_##name##_2_2_5, name, GLIBC_2.2.5);                        \
  __attribute__((visibility("hidden"))) ret __wrap_##name params {                \
    return drovel_##name##_2_2_5 args;                                            \
  }
DROVEL_PTHREAD_COMPAT(int, pthread_create,
                      (pthread_t * t, const pthread_attr_t* a, void* (*f)(void*), void* p),
                      (t, a, f, p))
DROVEL_PTHREAD_COMPAT(int, pthread_join, (pthread_t t, void** r), (t, r))
DROVEL_PTHREAD_COMPAT(int, pthread_detach, (pthread_t t), (t))
DROVEL_PTHREAD_COMPAT(int, pthread_once, (pthread_once_t * o, void (*f)(void)), (o, f))
DROVEL_PTHREAD_COMPAT(int, pthread_key_create, (pthread_key_t * k, void (*d)(void*)), (k, d))
DROVEL_PTHREAD_COMPAT(int, __pthread_key_create, (pthread_key_t * k, void (*d)(void*)), (k, d))
DROVEL_PTHREAD_COMPAT(int, pthread_key_delete, (pthread_key_t k), (k))
DROVEL_PTHREAD_COMPAT(void*, pthread_getspecific, (pthread_key_t k), (k))
DROVEL_PTHREAD_COMPAT(int, pthread_setspecific, (pthread_key_t k, const void* v), (k, v))
#undef DROVEL_PTHREAD_COMPAT
// clang-format on

// glibc 2.32's flag that lets libstdc++ skip atomic operations while the
// process has one thread. 0 (always take the atomic path) is right in any
// process, and is the value a JVM, never single-threaded, shows anyway.
__attribute__((visibility("hidden"))) char __wrap___libc_single_threaded = 0;

// The static unwinder (libgcc_eh) finds a frame's unwind tables with
// glibc 2.35's _dl_find_object when it was built against it, and then has
// no other way. dl_iterate_phdr answers the same question on every glibc;
// it is slower, but only a thrown exception (a failed thread start) asks.
namespace {
struct Search {
  uintptr_t pc;
  struct dl_find_object* result;
};

int find_object(struct dl_phdr_info* info, size_t, void* data) {
  Search* s = static_cast<Search*>(data);
  uintptr_t start = UINTPTR_MAX, end = 0;
  bool inside = false;
  const void* eh_frame = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const uintptr_t at = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD) {
      if (at < start) start = at;
      if (at + ph.p_memsz > end) end = at + ph.p_memsz;
      if (s->pc >= at && s->pc < at + ph.p_memsz) inside = true;
    } else if (ph.p_type == PT_GNU_EH_FRAME) {
      eh_frame = reinterpret_cast<const void*>(at);
    }
  }
  if (!inside) return 0;
  memset(s->result, 0, sizeof *s->result);
  s->result->dlfo_map_start = reinterpret_cast<void*>(start);
  s->result->dlfo_map_end = reinterpret_cast<void*>(end);
  s->result->dlfo_eh_frame = const_cast<void*>(eh_frame);
  return 1;
}
}  // namespace

__attribute__((visibility("hidden"))) int __wrap__dl_find_object(void* pc,
                                                                 struct dl_find_object* result) {
  Search s = {reinterpret_cast<uintptr_t>(pc), result};
  return dl_iterate_phdr(find_object, &s) ? 0 : -1;
}

}  // extern "C"
