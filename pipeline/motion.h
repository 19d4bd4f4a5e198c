// State of the motion field and the motion reveal mask (passes in motion.cpp).
#pragma once
#include "host/program.h"
#include "draw/render_target.h"

namespace qel {

struct MotionState {
  // Motion field: r trail, g raw motion, b luma; analysis field size.
  Program motionProgram;
  TargetPair motionField;
  int motionWarm = 0;
  // Motion reveal: at the stabilised input's size, compiled on first use.
  Program revealRawProgram;  // which pixels changed, into revealRaw
  Program revealProgram;
  RenderTarget revealRaw;  // R8 at the same size: 1 where the pixel changed
  TargetPair revealField;
  int revealWarm = 2;
  bool revealActive = false;  // the reveal was wanted last frame
  bool revealCompileFailed = false;

  void Release();
};

// Per-frame fade of the motion trails: "Motion_Decay" (kept within 0..0.999)
// per 1/60 s, raised to the frame step so the fade does not depend on the
// frame rate.
float MotionDecay(float motionDecay, float frameDt);

// Change threshold of the reveal for a "Motion_Sens" value.
inline float RevealThreshold(float motionSens) { return 0.14f - 0.11f * motionSens; }

}  // namespace qel
