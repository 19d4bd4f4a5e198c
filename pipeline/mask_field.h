// State of input stabilisation, the mask field with its two blurs and the
// field's temporal stabilisation (passes in mask_field.cpp).
#pragma once
#include "host/program.h"
#include "draw/render_target.h"

namespace qel {

struct MaskFieldState {
  // Input stabilisation.
  Program stabProgram;
  Program stabFetchProgram;  // the same with texel fetches, for a same-sized picture
  TargetPair stabInput;
  int stabW = 0, stabH = 0;
  int stabWarm = 2;
  bool stabActive = false;  // stabilisation ran last frame
  // Mask field, its blurs and its stabilisation.
  Program maskFieldProgram, blurProgram, fieldStabProgram;
  RenderTarget maskFieldRaw, maskFieldTemp;  // before stabilisation
  TargetPair maskField;
  int fieldStabWarm = 2;
  // Analysis field size (480 x fieldH once allocated).
  int fieldW = 0, fieldH = 0;

  // Releases every GL object; sizes back to 0, warm-up counters and pair
  // indices keep their values.
  void Release();
};

}  // namespace qel
