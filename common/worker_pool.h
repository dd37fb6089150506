// The process's worker threads, shared by every threaded call: started on
// first use, one per usable core beside the caller, never stopped. A call
// hands out its units of work and runs them itself too; idle workers join it,
// so a call never waits for a thread to start, and calls made at the same time
// from several host threads share the workers out between them.
#ifndef DROVEL_COMMON_WORKER_POOL_H
#define DROVEL_COMMON_WORKER_POOL_H

#include <cstdint>

#include "common/function_ref.h"

namespace drovel {

// Cores this process may run on (its CPU affinity), at least 1.
int usable_cores();

// Runs work(0) .. work(units - 1), each once, on the caller and on up to
// `helpers` of the pool's workers, as many as are free; the caller runs
// poll() after each unit it finishes. When poll returns false no further unit
// is started. Returns once no unit is under way any more, telling whether
// every unit ran. Never throws; without workers everything runs on the caller.
bool run_on_pool(int helpers, std::int64_t units, FunctionRef<void(std::int64_t)> work,
                 FunctionRef<bool()> poll);

// The same, but once its own units are over the caller goes on running
// poll() until the helpers' last units are done too: for units that may
// wait on something the caller does in poll (a stack's progress reports).
bool run_on_pool_polling_to_end(int helpers, std::int64_t units,
                                FunctionRef<void(std::int64_t)> work, FunctionRef<bool()> poll);

}  // namespace drovel

#endif
