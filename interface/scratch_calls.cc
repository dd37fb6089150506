// The kept scratch behind the C interface.
#include "drovel_c.h"
#include "common/kept_scratch.h"

extern "C" size_t drovel_trim_scratch(void) { return drovel::trim_scratch(); }
