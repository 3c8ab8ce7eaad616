#pragma once

// The program between the command line and the demo: opens the display, creates
// the context over its two buffers (and the demo, when it runs), reports
// failures on standard output and releases everything in reverse order.

#include "app/options.h"

namespace app {

// Returns the process exit code: 0 once the context was created (also when it
// or the demo threw and the message was printed), 10 when the display could not
// be set up.
int runProgram(const Options& options);

}  // namespace app
