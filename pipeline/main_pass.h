// State of the main pass output below full scale and the upscaling blit
// (passes in main_pass.cpp).
#pragma once
#include <memory>
#include <vector>

#include "host/program.h"
#include "draw/render_target.h"

namespace qel {

// A main program specialised for one feature state (FeatureState::Key).
struct MainVariant {
  int key = 0;
  Program program;
};

struct OutputState {
  Program blitProgram;  // compiled on first use
  bool blitCompileFailed = false;
  SharedTarget* scaledTarget = nullptr;
  int scaledW = 0, scaledH = 0;
  // Specialised main programs of the feature states met so far on this
  // context, kept until cleanup; shared with other instances through the
  // program cache. The general program stands in while one is being built.
  std::vector<std::unique_ptr<MainVariant>> variants;
  bool specialise = true;  // false: always the general program (tests compare the two)
  int volumeSwitch = -1;   // the effect's vol3D follows Volume_3D: -1 not yet known

  void Release();
};

}  // namespace qel
