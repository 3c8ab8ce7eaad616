#pragma once

// The program between the command line and the demo: opens the display, creates
// the context over its two buffers (and the demo, when it runs), reports
// failures on standard output and releases everything in reverse order.

#include "app/options.h"
#include "app/result.h"

namespace app {

// Returns the process exit code (app/exit_code.h): kExitNormal when the demo
// ran and ended normally, kExitSetUpFailed when the display, the compositor or
// the recording could not be set up, kExitDemoFailed when the context or the
// demo threw, kExitRecordingIncomplete when a recording could not be written
// completely, exitCodeAfterSignal(N) when a headless run was ended by signal
// N. Every failure's one line is printed first.
int runProgram(const Options& options);

// Prints the failure's line on standard output; returns its exit code.
int report(const Failure& failure);

// Keeps the libraries' own messages off the terminal where they let us, so
// that the user sees our one line: OpenAL Soft's log and ALSA's error lines,
// and when the run opens a display without XDG_RUNTIME_DIR, libwayland's. Call
// before anything opens a display or a sound device.
void quietLibraries(bool opensDisplay);

}  // namespace app
