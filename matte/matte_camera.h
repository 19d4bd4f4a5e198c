// How the camera moves, measured at analysis size on the GPU: this frame's
// motion against the last frame, the offset of the picture against the
// learnt stage (a hand-held camera's sway), and whether the camera pans
// (passes in matte_camera.cpp, GLSL in glsl/matte_camera_*.glsl). Nothing is
// read back: every result stays in a texture that later passes read.
//
// Texture layouts (analysis size w x h unless said otherwise):
//   pyramid   pair of chains RGBA16F, level 0 at w x h, each next level half
//                     the size (rounded up) down to about
//                     kMatteCameraCoarsest texels across: r luma, g share of
//                     valid texels, b share the last matte called stage, a 1.
//                     One chain is this frame's, the other the last frame's.
//   stage     chain RGBA16F, levels 1 .. fitTop of the background model's
//                     luma (level 0 is read from the model itself)
//   blocks    chain RGBA32F, per level: a Gauss-Newton step's sums over
//                     blocks of kMatteCameraBlockSamples samples a side, two
//                     texels a block (see glsl/matte_camera_blocks_fs.glsl)
//   search    RGBA32F (2 radius + 1)^2: the coarsest level's full search
//   coarse    1 x 1 RGBA32F: its estimate (see glsl/matte_camera_pick_fs.glsl)
//   motion    chain 1 x 1 RGBA32F, per level below the coarsest: the
//                     picture's estimate against the last frame, rg in
//                     analysis texels, b confidence, a mean robust cost
//                     (the finest: this frame's motion)
//   fit       chain 1 x 1 RGBA32F, levels 0 .. fitTop: the same against
//                     the background, started from last O plus the motion
//   track     pair 2 x 1 RGBA32F: smoothed speeds and the time the camera
//                     has kept moving (see glsl/matte_camera_track_fs.glsl)
//   result    pair 2 x 1 RGBA32F (Result()):
//                     texel (0,0) rg the offset O of the picture against the
//                       learnt stage, analysis texels, picture(x) ~=
//                       background(x - O) (the shift pass's convention);
//                       b seconds the camera has been panning (0 while it
//                       rests or sways); a seconds it has rested since its
//                       last pan ended (0 while panning, kMatteCameraNoPan
//                       when there was no pan since the stage was learnt)
//                     texel (1,0) rg this frame's motion of the picture
//                       against the last frame (same convention), b the
//                       fit's confidence 0..1, a its mean robust cost (0..1)
#pragma once
#include <string>
#include <vector>

#include "host/program.h"
#include "host/quad.h"
#include "draw/frame_values.h"
#include "draw/render_target.h"

namespace qel {

// When the rest after a pan first reaches this, the stage is learnt anew:
// the result's O is 0 from that frame on (the matte relearns on it).
constexpr float kMatteCameraRestSeconds = 0.5f;
// The offset a hand-held camera sways by, as a fraction of the analysis
// width (6 texels at 320 across); O beyond it is a pan.
constexpr float kMatteCameraSway = 6.0f / 320.0f;
// The smoothed speed that reads as a pan, in widths per second (2.5 texels
// per second at 320 across), kept up for kMatteCameraPanHold seconds.
constexpr float kMatteCameraPanSpeed = 2.5f / 320.0f;
constexpr float kMatteCameraPanHold = 0.3f;
// The rest time when there was no pan since the stage was learnt.
constexpr float kMatteCameraNoPan = 1e4f;
// The coarsest pyramid level is about this many texels across; its full
// search tries offsets of up to kMatteCameraSearch of its texels.
constexpr int kMatteCameraCoarsest = 20;
constexpr int kMatteCameraSearch = 3;
// Samples a side of a block of the refinement's sums (the block is this
// times the level's sample stride in level texels).
constexpr int kMatteCameraBlockSamples = 8;
// The level the background fit starts at (it starts near the answer: last
// O plus this frame's motion).
constexpr int kMatteCameraFitTop = 1;
// The stage share of the picture from which the fit leaves the matte's
// foreground out.
constexpr float kMatteCameraMatteShare = 0.5f;

// The sample stride of the refinement at pyramid level k (every texel at
// the coarse levels, fewer at the finest two), and its blocks' side in
// level texels.
int MatteCameraStride(int level);
inline int MatteCameraBlockSide(int level) { return kMatteCameraBlockSamples * MatteCameraStride(level); }

// Pyramid levels for an analysis width: halved while at least twice
// kMatteCameraCoarsest across (320: 320, 160, 80, 40, 20).
int MatteCameraLevels(int w);

// The fragment texts of the camera programs, as compiled, in the order of
// MatteCamera's programs.
struct MatteCameraShaderText {
  const char* name;
  std::string text;
};
std::vector<MatteCameraShaderText> MatteCameraFragmentTexts();

// What one frame of the camera fit reads.
struct MatteCameraInputs {
  GLuint small = 0;       // the analysis picture (rgb premultiplied, a 1 where finite)
  GLuint background = 0;  // the background model's colour (rgb), same size
  GLuint matte = 0;       // last frame's matte (r > 0.5 foreground), same size; 0: none
  float dt = 1.0f / 60.0f;
  bool reset = false;     // the stage is the current picture from this frame on
};

struct MatteCamera {
  Program lumaProgram, downProgram, searchProgram, pickProgram, blocksProgram, solveProgram,
      trackProgram, resultProgram;
  std::vector<RenderTarget> pyramid[2];  // this frame's and the last frame's (pyramidIndex)
  std::vector<RenderTarget> stage;       // index = level; level 0 unused
  std::vector<RenderTarget> blocks, motion, fit;
  RenderTarget search, coarse;
  TargetPair track, result;
  int pyramidIndex = 0;  // pyramid[pyramidIndex] holds the latest picture
  int levels = 0;
  int width = 0, height = 0;
  bool fresh = true;     // targets new: the next frame starts from rest

  // Compiles every program; false (and nothing kept) when one fails.
  bool CompilePrograms();
  // Every target for an analysis picture of w x h (cleared when made); a
  // failure releases them (tried again on the next call).
  bool EnsureTargets(int w, int h);
  void ReleaseTargets();
  void Release();

  // One frame: the pyramid, the fit against the last frame, the fit against
  // the background, the speeds and the result. Needs compiled programs and
  // targets of the inputs' size.
  void Run(const FrameValues& f, const Quad& quad, const MatteCameraInputs& in);

  const RenderTarget& Result() const { return result.targets[result.index]; }
  // The level of the fit against the last frame whose estimate the others
  // start from, and the finest (this frame's motion).
  int TopLevel() const { return levels - 1; }
  int FitTop() const { return levels - 1 < kMatteCameraFitTop ? levels - 1 : kMatteCameraFitTop; }
  const std::vector<RenderTarget>& Picture() const { return pyramid[pyramidIndex]; }
  const std::vector<RenderTarget>& LastPicture() const { return pyramid[1 - pyramidIndex]; }
};

}  // namespace qel
