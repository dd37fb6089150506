/*
 * Reads the environment anew on each call, so nothing is cached between calls.
 */
#include "common/force_scalar.h"

#include <cstdlib>
#include <cstring>

namespace drovel {

bool scalar_forced() {
  const char* value = std::getenv("DROVEL_FORCE_SCALAR");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace drovel
