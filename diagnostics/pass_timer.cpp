// Per-pass GPU timing, switched on by FX_PASS_TIMES when the library loads.
#include "framework/fx_base.h"

namespace qel {

void FXBase::MarkPass(int /*pass*/) {}

void FXBase::ReportPassTimes() {}

}  // namespace qel
