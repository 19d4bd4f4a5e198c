// The host's side of the FFGL context contract: a host hands its GL context
// over in default state and expects it back that way after every call. The
// checker records what the host has set up just before a call and lists every
// difference afterwards, in words a person can read.
//
// Checked against the default state: current program, active texture unit,
// the texture bindings of every target on every combined unit, the array,
// element-array (of vertex array 0), uniform, pixel pack/unpack, draw-indirect
// and transform-feedback buffer bindings (generic and indexed), vertex array,
// polygon mode, culling and front face, blending (enable, equations, factors),
// depth test, function and write mask, colour write mask, program pipeline.
// Checked against the host's own values recorded by Before(): the draw and read
// framebuffers, the viewport, and state hosts are known to leave set (scissor,
// stencil test, sRGB writes, pixel-store parameters, sampler bindings, cull-face
// mode, renderbuffer and copy buffers, ...). A GL error left pending by the call
// is reported too.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace hostkit {

class GlStateChecker {
 public:
  // Reads the context's limits (texture units, buffer binding points). Call
  // once with the context current, before the first Before().
  void Init();

  // Records the host's framebuffers, viewport and the state compared "as
  // before"; drops GL errors pending from earlier host work.
  void Before();

  // Every difference between the context now and the expected state.
  std::vector<std::string> After() const;

  // Puts the context back to what Before() recorded and to the default state,
  // so one faulty call does not make every later check fail as well.
  void Restore() const;

  int TextureUnits() const { return units_; }

 private:
  std::vector<std::vector<int>> recorded_;  // one entry per "as before" item
  std::vector<int> recordedSamplers_;       // per texture unit
  int units_ = 0;
  int uniformBindings_ = 0;
  int feedbackBindings_ = 0;
  bool ready_ = false;
};

// The fixed-function state an FFGL host hands a plugin: no culling (front
// faces counter-clockwise), no blending (add, one, zero), no depth test
// (less, depth writes on), every colour channel written.
void SetFfglDrawDefaults();

// The differences one per line, or "" when there are none.
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace hostkit
