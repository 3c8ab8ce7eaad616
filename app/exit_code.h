#pragma once

// The program's exit codes, named once: every return from main and every
// failure's code is one of these.

namespace app {

// The run ended normally: Escape, the window closed, the duration reached.
inline constexpr int kExitNormal = 0;
// Set-up or the command line failed before the first frame.
inline constexpr int kExitSetUpFailed = 10;
// The demo could not start or failed (its "ERROR: ..." line printed).
inline constexpr int kExitDemoFailed = 20;
// The run finished but its recording could not be written completely.
inline constexpr int kExitRecordingIncomplete = 30;
// A headless run ended by signal N exits with kExitSignalBase + N.
inline constexpr int kExitSignalBase = 128;

constexpr int exitCodeAfterSignal(int signal) { return kExitSignalBase + signal; }

}  // namespace app
