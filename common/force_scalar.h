// The plain scalar loops on request, for debugging the vector kernels.
#ifndef DROVEL_COMMON_FORCE_SCALAR_H
#define DROVEL_COMMON_FORCE_SCALAR_H

namespace drovel {

// True when the environment asks for the plain scalar loops
// (DROVEL_FORCE_SCALAR set to anything but "" or "0").
bool scalar_forced();

}  // namespace drovel

#endif
