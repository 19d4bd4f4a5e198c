#include "draw/frame_values.h"

#include <algorithm>
#include <cmath>

namespace qel {

int FieldHeight(int w, int h) {
  const double W = std::max(1, w);
  const double H = std::max(1, h);
  const double rows = std::min(480.0 * H / W, static_cast<double>(kMaxFieldHeight));
  return std::max(16, static_cast<int>(std::lround(rows)));
}

float RenderScaleFor(int optionIndex, int w, int h) {
  switch (optionIndex) {
    case 1: return 1.0f;
    case 2: return 0.75f;
    case 3: return 0.5f;
    default: {
      const double pixels = static_cast<double>(w) * static_cast<double>(h);
      if (pixels > 1.0) {
        const float s = static_cast<float>(std::sqrt(8294400.0 / pixels));
        return s < 0.92f ? s : 1.0f;
      }
      return 1.0f;
    }
  }
}

int RenderSideUnfloored(int side, float scale) {
  return static_cast<int>(std::lroundf(static_cast<float>(side) * scale));
}

int RenderSide(int side, float scale) { return std::max(16, RenderSideUnfloored(side, scale)); }

bool IsBigOutput(bool genericInertia, int renderW, int renderH) {
  return genericInertia && static_cast<double>(renderW) * renderH > 4000000.0;
}

float StepFrameDt(double& prevHostTime, double now) {
  float dt;
  if (prevHostTime < 0.0 || prevHostTime >= now) {
    dt = 1.0f / 60.0f;
  } else {
    const double d = now - prevHostTime;
    if (d < 1.0 / 240.0) {
      dt = 1.0f / 240.0f;
    } else if (d > 1.0 / 15.0) {
      dt = 1.0f / 15.0f;
    } else {
      dt = static_cast<float>(d);
    }
  }
  prevHostTime = now;
  return dt;
}

float StepBarClock(float& barCount, float& lastPhase, float phase) {
  if (phase < lastPhase - 0.5f) barCount += 1.0f;
  lastPhase = phase;
  return barCount + phase;
}

}  // namespace qel
