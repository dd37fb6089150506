// The calling thread's message, the version and the statuses' texts.
#include "interface/call_status.h"

#include <cstdarg>
#include <cstdio>

namespace drovel {
namespace {

// A fixed array, so that a thread's message costs no allocation and no
// destructor at the thread's end.
thread_local char last_message[512] = "";

}  // namespace

// Formats into the calling thread's buffer, replacing its earlier message, and hands `status` back
// so that a caller can return the call itself. A longer text is cut to 511 characters and a
// terminating null. No argument may point into that buffer, since vsnprintf would then read what
// it is overwriting.
drovel_status fail(drovel_status status, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(last_message, sizeof last_message, format, args);
  va_end(args);
  return status;
}

// A count of 0 marks a size too large to count, so it gets words in place of a misleading "0
// bytes".
drovel_status fail_out_of_memory(const Shortage& shortage) {
  if (shortage.bytes == 0) {
    return fail(DROVEL_OUT_OF_MEMORY, "not enough memory for the %s (more bytes than can be counted)",
                shortage.what);
  }
  return fail(DROVEL_OUT_OF_MEMORY, "not enough memory for the %s (%zu bytes)", shortage.what,
              shortage.bytes);
}

drovel_status succeed() {
  last_message[0] = '\0';
  return DROVEL_OK;
}

}  // namespace drovel

int drovel_version_number(void) { return DROVEL_VERSION_NUMBER; }

const char* drovel_version_string(void) { return DROVEL_VERSION_STRING; }

// A C caller can pass an integer outside the enumeration; it matches no case and ends at "unknown
// status".
const char* drovel_status_text(drovel_status status) {
  switch (status) {
    case DROVEL_OK:
      return "success";
    case DROVEL_INVALID_ARGUMENT:
      return "invalid argument";
    case DROVEL_OUT_OF_MEMORY:
      return "out of memory";
    case DROVEL_STOPPED:
      return "stopped by the caller";
    case DROVEL_IO_ERROR:
      return "input/output error";
    case DROVEL_NOT_PGM:
      return "not a binary PGM image";
    case DROVEL_TOO_LARGE:
      return "too large";
    case DROVEL_WRONG_DEPTH:
      return "16-bit image where 8 bits are read";
    case DROVEL_INTERNAL_ERROR:
      return "internal error";
  }
  return "unknown status";
}

// The pointer is into the thread's own buffer: the next fail() or succeed() on this thread changes
// the text.
const char* drovel_last_error(void) { return drovel::last_message; }
