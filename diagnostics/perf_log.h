// The performance log: with FX_PERF set or a "perf_on" marker in a per-user
// folder, every effect object appends one line of frame rate and GPU and CPU
// frame times to "perf.log" in that folder every five seconds.
#pragma once
#include <string>

namespace qel::perflog {

// One line of the log (ending in a line feed).
std::string FormatLine(const std::string& stamp, const std::string& name, int width, int height,
                       float scale, double fps, double gpuAvgMs, double gpuMaxMs, double cpuAvgMs,
                       double cpuMaxMs);

// The plugin's display name as the log shows it: at most 16 characters.
std::string LogName(const char* displayName);

// Test seams: the clock every time of the log is read from (seconds; null
// restores the monotonic clock), and forgetting the process-wide switch so
// the next frame looks at the environment and the marker files again.
void SetClockForTesting(double (*clock)());
void ForgetSwitchForTesting();

}  // namespace qel::perflog
