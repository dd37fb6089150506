// The status and message of a C interface call: each call's failure is one
// message for the calling thread, and no C++ exception leaves the library.
#ifndef DROVEL_INTERFACE_CALL_STATUS_H
#define DROVEL_INTERFACE_CALL_STATUS_H

#include <exception>
#include <new>

#include "common/scratch.h"
#include "drovel_c.h"

namespace drovel {

// Sets the calling thread's message and returns `status`.
drovel_status fail(drovel_status status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// DROVEL_OUT_OF_MEMORY naming what could not be allocated.
drovel_status fail_out_of_memory(const Shortage& shortage);

// Clears the calling thread's message and returns DROVEL_OK.
drovel_status succeed();

// Runs body() (which returns a drovel_status) with every exception turned
// into a status: the callers may be C, or a JVM.
template <class Body>
drovel_status guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return fail(DROVEL_OUT_OF_MEMORY, "not enough memory");
  } catch (const std::exception& e) {
    return fail(DROVEL_INTERNAL_ERROR, "internal error: %s", e.what());
  } catch (...) {
    return fail(DROVEL_INTERNAL_ERROR, "internal error: an unknown exception");
  }
}

}  // namespace drovel

#endif
