// State of the motion field and the motion reveal mask (passes in motion.cpp).
#pragma once
#include "host/program.h"
#include "pipeline/render_target.h"

namespace qel {

struct MotionState {
  // Motion field: r trail, g raw motion, b luma; analysis field size.
  Program motionProgram;
  TargetPair motionField;
  int motionWarm = 0;
  // Motion reveal: at the stabilised input's size, compiled on first use.
  Program revealProgram;
  TargetPair revealField;
  int revealWarm = 2;
  bool revealActive = false;  // the reveal was wanted last frame
  bool revealCompileFailed = false;

  void Release();
};

}  // namespace qel
