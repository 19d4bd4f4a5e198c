// State of the debris particles: up to 96 pieces cut out of the finished
// picture, thrown off the moving body, falling and bouncing (passes in
// debris.cpp, material presets in materials.h).
#pragma once
#include <string>

#include "debris/materials.h"
#include "host/program.h"
#include "host/quad.h"
#include "draw/frame_values.h"
#include "draw/render_target.h"

namespace qel {

constexpr int kDebrisSlots = 96;                         // one texel per piece
constexpr int kDebrisAtlasW = 384, kDebrisAtlasH = 256;  // 12 x 8 cells of 32 x 32
constexpr int kDebrisShapes = 9;                         // drawing shapes 0..8
// Drawing programs of one material kind: shape x (flutters) x (snaps to a grid).
constexpr int kDebrisDrawKinds = kDebrisShapes * 4;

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
  float ptime = 0.0f;          // debris clock, seconds
  int view[4] = {0, 0, 0, 0};  // the output viewport the drawing covers (x, y, w, h)
};

struct DebrisState {
  bool debrisCompileFailed = false;
  Program updateProgram, drawProgram, atlasProgram, tilesProgram, copyProgram,
      orientProgram;  // compiled on first use
  // The drawing compiled for one material kind each (DebrisDrawKind), started
  // without waiting where the driver compiles in parallel; drawProgram (every
  // material) draws until the one of the material's kind is ready, and
  // whenever it failed.
  Program kindPrograms[kDebrisDrawKinds];
  GLuint tileVao = 0;  // no attributes: the drawing's vertices come from gl_VertexID
  SharedTarget* debrisCanvas = nullptr;  // main pass output while debris is on
  // Piece state, 96 x 1 RGBA32F each: 0 pos.xy vel.xy; 1 life grav angle
  // spin; 2 size seed spawned lifeS; 3 z vz tilt tiltSpeed. The four state
  // pairs and the atlas flip together.
  TargetPair state[4];
  TargetPair atlas;  // 384 x 256 RGBA8, one 32 x 32 cell per piece
  // 96 x 1 RGBA32F: cos and sin of each piece's angle and flip for the
  // drawing (written by Orient from the current state).
  RenderTarget orient;
  // The pieces that can reach each 16 x 16-pixel tile of the output (bits),
  // so that the drawing covers only tiles with pieces and visits only those;
  // one more row lists the pieces that may cast a contact shadow. Sized to
  // the output; tileW is 0 while there is none, and the drawing then covers
  // every pixel and visits every piece.
  RenderTarget tiles;
  int tileW = 0, tileH = 0;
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
  // Writes each piece's orientation (current state) for the drawing.
  void Orient(const FrameValues& f, const Quad& quad, const MaterialPreset& m);
  // Marks, per tile of an output of outW x outH, the pieces of the current
  // state that can reach it (no tiles when the target cannot be made).
  void BuildTiles(const FrameValues& f, const Quad& quad, const MaterialPreset& m,
                  const DebrisDrawInputs& in, int outW, int outH);
  // Draws the pieces over the picture into the bound framebuffer at the
  // current viewport (in.view), reading the current state and atlas, and the
  // tiles when `useTiles` (the same picture either way): then the drawing
  // covers only the tiles where pieces reach or shadow, and a copy of the
  // picture the others. With `useKindProgram` the program of the material's
  // kind draws once it is ready.
  void Draw(const MaterialPreset& m, const DebrisDrawInputs& in, bool useTiles = true,
            bool useKindProgram = true);
  // Draws the tiles of the tile vertex shader with the bound program.
  void DrawTiles(int tilesW, int tilesH) const;
  // The program the drawing uses for material `m`: the one of its kind once
  // compiled (started here on first need), else drawProgram.
  Program& DrawProgramFor(const MaterialPreset& m, bool useKindProgram);

  void Release();
};

// Frame seed of the debris frame counter (after its increment), in 1..2.
float DebrisFrameSeed(int debrisFrame);

// The kind of drawing program a material needs (0..kDebrisDrawKinds - 1), or
// -1 for a shape outside 0..8, which only drawProgram draws.
int DebrisDrawKind(const MaterialPreset& m);
// The drawing's text compiled for one material kind.
std::string DebrisKindDrawText(int kind);

}  // namespace qel
