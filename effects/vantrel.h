// Qel Vantrel: a flat, glowing poster print. The person is repainted in one
// hue that steps with the host's bars, with white glitter on the bright
// parts, over a saturated, hue-cycling background with scanlines and
// flashing rows.
#pragma once
#include "framework/fx_base.h"

namespace qel {

class KELD_Vantrel : public FXBase {
 public:
  KELD_Vantrel();
  ~KELD_Vantrel() override;
};

}  // namespace qel
