// State of the debris particles: up to 96 pieces cut out of the finished
// picture, thrown off the moving body, falling and bouncing (passes in
// debris.cpp, material presets in materials.h).
#pragma once
#include "debris/materials.h"
#include "host/program.h"
#include "host/quad.h"
#include "pipeline/frame_values.h"
#include "pipeline/render_target.h"

namespace qel {

constexpr int kDebrisSlots = 96;                         // one texel per piece
constexpr int kDebrisAtlasW = 384, kDebrisAtlasH = 256;  // 12 x 8 cells of 32 x 32

// What one simulation step reads besides the state and the material.
struct DebrisStepInputs {
  GLuint fxTex = 0;      // this frame's effect picture (the canvas)
  GLuint physTex = 0;    // body velocity (rg)
  GLuint fieldTex = 0;   // mask field (r mask, g soft, b wide blur)
  GLuint motionTex = 0;  // motion field (r trail); not read without motion
  bool useMotion = false;
  float dt = 1.0f / 60.0f;
  float amount = 0.0f;   // "Debris"
  float inertia = 1.0f;  // "Inertia"
  float seed = 1.0f;     // frame seed
  float aspect = 1.0f;   // canvas width / height
  float collide = 1.0f;  // "Collide"
  float ground = 1.0f;   // "Ground"
};

// What the drawing of the pieces reads besides the state and the material.
struct DebrisDrawInputs {
  GLuint fxTex = 0;
  float lastDt = 1.0f / 60.0f;
  float aspect = 1.0f;
  float ptime = 0.0f;  // debris clock, seconds
};

struct DebrisState {
  bool debrisCompileFailed = false;
  Program updateProgram, drawProgram, atlasProgram;  // compiled on first use
  SharedTarget* debrisCanvas = nullptr;              // main pass output while debris is on
  // Piece state, 96 x 1 RGBA32F each: 0 pos.xy vel.xy; 1 life grav angle
  // spin; 2 size seed spawned lifeS; 3 z vz tilt tiltSpeed. The four state
  // pairs and the atlas flip together.
  TargetPair state[4];
  TargetPair atlas;  // 384 x 256 RGBA8, one 32 x 32 cell per piece
  float debrisTime = 0.0f;
  int debrisW = 0, debrisH = 0;
  int debrisFrame = 0;

  // Compiles the three programs once (false, without retrying until Release,
  // when one fails).
  bool EnsurePrograms();
  // Allocates and clears the state and atlas pairs when any is missing.
  bool EnsureTargets();
  bool TargetsExist() const;

  // One simulation step: writes the next state of every pair.
  void Update(const FrameValues& f, const Quad& quad, const MaterialPreset& m,
              const DebrisStepInputs& in);
  // Copies each newborn piece's square of the picture into its atlas cell
  // (next atlas), reading the next state.
  void CaptureAtlas(const FrameValues& f, const Quad& quad, GLuint fxTex, float aspect);
  // Makes the next state and atlas current.
  void Flip();
  // Draws the pieces over the picture into the bound framebuffer at the
  // current viewport, reading the current state and atlas.
  void Draw(const Quad& quad, const MaterialPreset& m, const DebrisDrawInputs& in);

  void Release();
};

// Frame seed of the debris frame counter (after its increment).
float DebrisFrameSeed(int debrisFrame);

}  // namespace qel
