#pragma once

// The program between the command line and the demo: opens the display, creates
// the context over its two buffers (and the demo, when it runs), reports
// failures on standard output and releases everything in reverse order.

#include "app/options.h"

namespace app {

// Returns the process exit code: 0 when the demo ran and ended normally, 10 when
// the display could not be set up, 20 when the context or the demo threw (its
// one "ERROR: ..." line printed).
int runProgram(const Options& options);

}  // namespace app
