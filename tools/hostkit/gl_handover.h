// A host whose own GL code keeps state of its own around a plugin call (a
// renderer that caches its bindings, leaves blending or culling on, writes
// sRGB): what it has set is read before the call, the context is handed to
// the plugin in the FFGL default state (ffgl-abi.md), and the host's state is
// put back afterwards, so the host's caches stay true.
//
// Covered: framebuffers, viewport, program, active unit, vertex array, array
// and pixel buffers, culling, front face, blending, depth, colour mask,
// scissor, stencil test, sRGB writes, and on the first `units` texture units
// the 2D, 3D and cube-map textures and the sampler.
#pragma once
#include <string>
#include <vector>

namespace hostkit {

// The values of the state above, in one fixed order.
struct HostGlState {
  std::vector<int> values;
  bool operator==(const HostGlState& o) const { return values == o.values; }
};

// Reads the state of the current context (glGet: not for a plugin's frames,
// only for the host side around them).
HostGlState ReadHostGlState(int units);
// Sets every item back to `state` (as read with the same `units`).
void ApplyHostGlState(const HostGlState& state, int units);
// The FFGL default state on the same items (sRGB writes, scissor and stencil
// off), framebuffers and viewport left as they are.
void SetPluginGlState(int units);
// One line per item that differs, "" when none does.
std::string DescribeHostGlStateChange(const HostGlState& before, const HostGlState& after,
                                      int units);

// The hand-over as a scope: reads the host's state and sets the plugin's on
// construction, puts the host's back on destruction.
class PluginGlScope {
 public:
  explicit PluginGlScope(int units) : units_(units), saved_(ReadHostGlState(units)) {
    SetPluginGlState(units);
  }
  ~PluginGlScope() { ApplyHostGlState(saved_, units_); }
  PluginGlScope(const PluginGlScope&) = delete;
  PluginGlScope& operator=(const PluginGlScope&) = delete;

 private:
  int units_;
  HostGlState saved_;
};

}  // namespace hostkit
