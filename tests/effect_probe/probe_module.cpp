// The pass probe as a plugin module that tests load like a host does. It
// also exports a clock for the performance log, so tests need not wait five
// real seconds for a line.
#include "diagnostics/perf_log.h"
#include "host/ffgl.h"
#include "host/registration.h"
#include "probe_effect.h"

namespace qel {
namespace {
Plugin* CreateProbe() { return new ProbeEffect(); }
}  // namespace

const PluginIdentity& RegisteredPlugin() {
  static const PluginIdentity identity{
      {'Z', 'K', 'P', 'P'}, "Qel Pass Probe Effect", ffgl::kPluginTypeEffect, 2, 1, 1, 0, "", "",
      &CreateProbe};
  return identity;
}

}  // namespace qel

extern "C" __attribute__((visibility("default"))) void QelProbeSetClock(double (*clock)()) {
  qel::perflog::SetClockForTesting(clock);
}
