// State of the performance log kept by every effect object.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <string>

namespace qel {

struct PerfLogState {
  bool enabled = false;
  bool queriesMade = false;
  GLuint queries[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  bool pending[4] = {false, false, false, false};
  int slot = 0;
  double nextCheck = 0.0;
  double nextWrite = 0.0;
  double windowStart = 0.0;
  double frameStart = 0.0;
  double cpuTotal = 0.0;
  double gpuTotal = 0.0;
  double cpuMax = 0.0;
  double gpuMax = 0.0;
  int64_t frames = 0;
  int64_t samples = 0;
  std::string folder;
};

}  // namespace qel
