// The performance log, switched on by FX_PERF or the perf_on marker file.
#include "framework/fx_base.h"

namespace qel {

void FXBase::PerfFrameBegin() {}

void FXBase::PerfFrameEnd(int /*w*/, int /*h*/, float /*renderScale*/) {}

}  // namespace qel
