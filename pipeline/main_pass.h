// State of the main pass output below full scale and the upscaling blit
// (passes in main_pass.cpp).
#pragma once
#include "host/program.h"
#include "pipeline/render_target.h"

namespace qel {

struct OutputState {
  Program blitProgram;  // compiled on first use
  bool blitCompileFailed = false;
  SharedTarget* scaledTarget = nullptr;
  int scaledW = 0, scaledH = 0;

  void Release();
};

}  // namespace qel
