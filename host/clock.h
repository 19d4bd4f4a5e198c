// The effect clock: "time", "deltaTime" for every frame.
#pragma once
#include <cstdint>

namespace qel {

struct ClockState {
  float time = 0.0f;
  float deltaTime = 0.0f;
  float prevTime = 0.0f;
};

// Host-driven clock: time wraps every 4096 s; a paused or rewound host gives
// a zero step, a jump forward at most 0.25 s.
void StepDemoClock(ClockState& c, double hostTime);

// Wall clock since `startClockNs`: seconds as float, raw step.
void StepWallClock(ClockState& c, int64_t nowNs, int64_t startClockNs);

// Whether "FX_DEMO_CLOCK" is set; tested once per process.
bool DemoClockEnabled();

}  // namespace qel
