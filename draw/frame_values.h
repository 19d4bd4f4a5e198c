// Values the frame driver computes at the start of every frame, and the pure
// rules behind them (sizes, scale, time step, bar clock).
#pragma once
#include <GL/glew.h>

#include <algorithm>
#include <cmath>

namespace qel {

struct FrameValues {
  int hostViewport[4] = {0, 0, 0, 0};  // x, y, w, h
  GLuint hostDrawFbo = 0;              // framebuffers bound when the frame began
  GLuint hostReadFbo = 0;
  int fieldH = 16;
  float renderScale = 1.0f;
  int renderW = 16, renderH = 16;
  int renderHUnfloored = 0;  // render height before the floor of 16
  bool bigOutput = false;
  GLuint inputTex = 0;      // host input, or the stabilised copy
  GLuint hostInputTex = 0;  // the host's own input texture
  int inputHardwareW = 1, inputHardwareH = 1;
  float maxUV[2] = {1.0f, 1.0f};
};

// Tallest analysis field: four times its width. Outputs up to that aspect
// (portrait 9:16 gives 853, two portrait screens stacked 1707) keep square
// field texels; taller ones (LED strips) get taller texels instead of a field
// of tens of thousands of rows that no GPU memory budget or texture limit
// would take.
constexpr int kMaxFieldHeight = 1920;

// Analysis field height for a viewport of w x h (each at least 1): 480 wide,
// the same aspect, at least 16 and at most kMaxFieldHeight high.
int FieldHeight(int w, int h);

// Render scale for the "Render_Scale" option index at an output of w x h.
float RenderScaleFor(int optionIndex, int w, int h);

// Texels of one side of an input-sized target that hold the picture (maxUV
// of it) and one texel beyond it, for linear filtering at the edge.
inline int PictureSpan(int side, float maxUV) {
  return std::min(side, static_cast<int>(std::ceil(maxUV * static_cast<float>(side))) + 1);
}

// Render size of one side: at least 16.
int RenderSide(int side, float scale);
// Render size of one side before the floor of 16.
int RenderSideUnfloored(int side, float scale);

// True when the render size is large enough to low-pass the inertia once per
// frame at field size.
bool IsBigOutput(bool genericInertia, int renderW, int renderH);

// Frame step from the host clock: 1/60 after a start or when the clock did not
// advance, else the step clamped to 1/240..1/15. Updates prevHostTime.
float StepFrameDt(double& prevHostTime, double now);

// Bar clock: counts a bar when the phase falls back by more than half a bar.
// Returns "beatClock" (bars elapsed plus the phase within the bar).
float StepBarClock(float& barCount, float& lastPhase, float phase);

}  // namespace qel
