// State of the optional effect passes: echo history, pre pass and state pass
// (passes in effect_passes.cpp). An effect turns each on with EnableHistory,
// EnablePre or EnableState; the (config) members are set there.
#pragma once
#include <optional>
#include <string>

#include "host/program.h"
#include "draw/render_target.h"

namespace qel {

struct EchoState {
  int echoFrames = 0;         // (config) past frames kept, 0..4
  float echoScale = 0.5f;     // (config) size relative to the host viewport
  float echoInterval = 0.1f;  // (config) seconds between captures
  RenderTarget echoTargets[4];
  Program echoCaptureProgram;
  int echoWriteIndex = 0, echoW = 0, echoH = 0;
  double lastEchoPush = -1.0;
  double echoPushTime[4] = {0.0, 0.0, 0.0, 0.0};

  void Release();
};

struct PrePassState {
  bool prePassEnabled = false;       // (config)
  float preScale = 0.5f;             // (config) relative to the render size
  double preMaxPixels = 1036800.0;   // (config) pixel budget
  int preFixedW = 0, preFixedH = 0;  // (config) fixed size, 0 = none
  std::string preSource;             // composed pre fragment text
  Program preProgram;
  RenderTarget preTarget;
  int preW = 0, preH = 0;

  void Release();
};

struct StatePassState {
  bool statePassEnabled = false;  // (config)
  float stateScale = 1.0f;        // (config) relative to the host viewport
  int stateIterations = 1;        // (config)
  std::string stateSource;        // composed state fragment text
  Program stateProgram;
  TargetPair stateTargets;
  int stateW = 0, stateH = 0;
  double lastStateTime = -1.0;
  float stateDt = 1.0f / 60.0f;

  void Release();
};

// Texture units the main pass binds for these passes, unbound (pre, state,
// then the echo frames) when it ends.
struct EffectPassBindings {
  std::optional<ScopedTexture> echo[4];
  std::optional<ScopedTexture> stateTex;
  std::optional<ScopedTexture> preTex;
};

// --- Sizes -------------------------------------------------------------------------
struct PassSize {
  int w = 0, h = 0;
  bool operator==(const PassSize&) const = default;
};

// Echo and state size: `scale` of the viewport, each side at least 8, capped
// at 1920 x 1080 pixels (aspect kept).
PassSize ViewportPassSize(int viewportW, int viewportH, float scale);

// Pre pass size from the render size (renderH0: the render height before its
// floor of 16): at least 720 rows on large outputs, full size on small ones,
// within the pixel budget; a fixed size overrides it all.
PassSize PrePassSize(int renderW, int renderH, int renderH0, const PrePassState& config);

// Slot of the echo frame bound as "echoTex<i>": newest first, indices at or
// beyond `frames` repeating the oldest.
int EchoSlot(int writeIndex, int frames, int i);

}  // namespace qel
