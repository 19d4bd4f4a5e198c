// State of the debris particles: 96 pieces cut out of the finished picture
// (passes in debris.cpp).
#pragma once
#include "host/program.h"
#include "pipeline/render_target.h"

namespace qel {

struct DebrisState {
  bool debrisCompileFailed = false;
  Program debrisUpdateProgram, debrisDrawProgram,
      debrisAtlasProgram;                // compiled on first use
  SharedTarget* debrisCanvas = nullptr;  // main pass output while debris is on
  TargetPair debrisState0, debrisState1, debrisState2,
      debrisState3;  // 96 x 1 RGBA32F
  TargetPair debrisAtlas;
  float debrisTime = 0.0f;
  int debrisIndex = 0, debrisW = 0, debrisH = 0;
  int debrisFrame = 0;

  void Release();
};

}  // namespace qel
