/*
 * Advances a caller-owned ClockState each frame, either from host time (wrapped, with a bounded
 * step) or from wall-clock nanoseconds; DemoClockEnabled picks which.
 */
#include "host/clock.h"

#include <cmath>
#include <mutex>

#include "platform/platform.h"

namespace qel {

void StepDemoClock(ClockState& c, double hostTime) {
  const float t = static_cast<float>(std::fmod(hostTime, 4096.0));
  float dt = t - c.prevTime;
  // The negated test also turns a NaN step into 0; a rewind from 10.0 to 3.0 gives 0.
  if (!(dt > 0.0f)) dt = 0.0f;
  if (dt > 0.25f) dt = 0.25f;
  c.deltaTime = dt;
  c.time = t;
  c.prevTime = t;
}

void StepWallClock(ClockState& c, int64_t nowNs, int64_t startClockNs) {
  const float t = static_cast<float>(nowNs - startClockNs) / 1000000.0f / 1000.0f;
  c.deltaTime = t - c.prevTime;
  c.time = t;
  c.prevTime = t;
}

bool DemoClockEnabled() {
  static std::once_flag once;
  static bool enabled = false;
  std::call_once(once, [] { enabled = platform::EnvironmentHas("FX_DEMO_CLOCK"); });
  return enabled;
}

}  // namespace qel
