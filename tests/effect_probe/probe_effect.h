// A test-only effect that switches on the echo history, the pre pass and the
// state pass, so tests can read their results back as numbers (probe.glsl).
#pragma once
#include "framework/fx_base.h"

namespace qel {

struct ProbeConfig {
  int echoFrames = 3;
  float echoScale = 0.5f;
  float echoInterval = 0.1f;
  bool pre = true;
  float preScale = 0.5f;
  double preMaxPixels = 1036800.0;
  int preFixedW = 0, preFixedH = 0;
  bool state = true;
  float stateScale = 1.0f;
  int stateIterations = 2;
};

class ProbeEffect : public FXBase {
 public:
  explicit ProbeEffect(const ProbeConfig& config = ProbeConfig());
  ~ProbeEffect() override;
};

}  // namespace qel
