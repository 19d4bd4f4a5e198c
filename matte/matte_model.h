// The person matte of a static camera: a per-pixel background model with its
// own noise level, learnt on the GPU at analysis size, and the passes that turn
// each picture into a matte (passes in matte_model.cpp, GLSL in glsl/).
//
// Texture layouts (all at analysis size unless said otherwise):
//   small     RGBA16F  the input picture box-filtered down: rgb premultiplied
//                      colour, a 1 where the input was finite, 0 where not
//   background pair RGBA32F  rgb background colour, a its noise variance
//   still     pair RGBA32F  rgb short-term mean of the picture, a seconds the
//                      pixel has been foreground and unchanging
//   raw       RGBA16F  r foreground score of this frame (shadows taken
//                      out), g picture luma x w, b background luma x w, a w
//                      (1 where last frame's matte was background)
//   rawMeans  chain RGBA32F  exact means of `raw` over blocks of 8, 64, ...
//                      texels across; its last level (1 x 1) the frame's
//                      means
//   matte     pair RGBA8  r the matte after clean-up and hysteresis (0 or 1),
//                      g 1 where the picture moved this frame, b 1 where it
//                      was on at any time while the model learnt, a the
//                      matte the guided filter takes (r less where the
//                      picture is plainly the stage)
//   matteBlocks chain RGBA32F  exact means of the current matte over blocks
//                      of 4, 8 and 16 texels across (kMatteEarlyBlocks,
//                      kMatteGhostBlocks, kMatteMotionBlocks): the moved
//                      share and the learnt share of each block
//   light     RGBA16F, one texel per kMatteLightBlock x kMatteLightBlock
//                      analysis texels: rgb the gain of each channel, a the
//                      offset: the picture is background * rgb + a there
//   shift     RGBA16F, one texel per light block: rg the offset (analysis
//                      texels) at which the background matches the picture
//                      (a camera that shakes), b its cost against none
//   long      pair RGBA8  rgb the long-term background (never takes
//                      anything in), a how far the picture has confirmed it
//                      (see matte_long_fs.glsl)
//   stage     RGBA16F  rgb the background under this frame's light where the
//                      shift pass found it, a the noise variance of one
//                      output pixel: what the output pass scores each
//                      full-size pixel against
//   grain     pair RGBA16F, one texel per 2 x 2 analysis texels: the stage's
//                      detail within a texel: rgb its main
//                      axis in colour (length the deviation along it), a the
//                      variance of the rest (see matte_grain_fs.glsl)
//   guideTmp, coef RGBA16F  the guided filter's box sums and its coefficients
//   edge      RGBA16F  rg the smoothed (A, B) that the output pass applies at
//                      full size as q = A * score + B (a pixel's foreground
//                      score against `stage`); b the matte's interior; a the
//                      texel's foreground score (raw's r)
//                      (1 where it is on at a texel and its four neighbours)
//   edgeBlocks RGBA8, one texel per kMatteOutputBlock x kMatteOutputBlock
//                      analysis texels: 1 where the output scores pixels
//   joined    pair RGBA16F  the person network's matte joined with the
//                      background model's (see matte_join_fs.glsl): r the
//                      guide the filter takes, g the network's person
//                      probability smoothed over time, b the trust in the
//                      background model, a the matte the filter takes
//   seen      pair RGBA16F  where the background model has seen the stage, for
//                      the join (see matte_seen_fs.glsl): r seen, g the
//                      network's person seen moving, b seconds a still
//                      person has not moved (or minus the seconds clear of
//                      people), a unused
//   state     pair 1 x 1 RGBA32F  r seconds since learning began, g frames
//                      since then, b global gain (picture / background luma),
//                      a seconds the foreground has covered most of the frame
#pragma once
#include <string>
#include <vector>

#include "host/program.h"
#include "host/quad.h"
#include "matte/matte_camera.h"
#include "matte/matte_reduce.h"
#include "draw/frame_values.h"
#include "draw/render_target.h"
#include "nn/runner.h"

namespace qel {

// The model's settings for one frame, from the parameters and the frame step.
// Pure; every rate is a per-1/60 s factor raised to 60 * dt.
struct MatteSettings {
  float threshold = 4.0f;     // foreground distance, in noise deviations
  float sigmaFloor = 0.02f;   // the smallest noise deviation assumed
  float adaptRate = 0.0f;     // background follow rate where no one stands
  float absorbSeconds = 4.0f; // still foreground older than this joins the background
  float absorbRate = 0.0f;    // how fast it joins
  float learnFloor = 0.0f;    // smallest learning rate while learning
  float stillRate = 0.0f;     // short-term mean rate
  float noiseScale = 1.0f;    // spread around the short-term mean to noise variance
  float gainRate = 0.0f;      // global gain follow rate
  float longRate = 0.0f;      // long-term background follow rate where no one stands
  float restoreRate = 0.0f;   // how fast the stage seen again is taken back in
  float grainRate = 0.0f;     // stage grain follow rate where no one stands
  float shadowStrength = 0.0f;
  float shadowLow = 0.5f;     // darkest shadow, as a fraction of the background
  int radius = 4;             // guided filter radius in analysis texels
  float eps = 0.005f;         // guided filter regularisation
  float edgeGain = 1.5f;      // contrast of the filtered matte around 0.5
  float dt = 1.0f / 60.0f;
};

constexpr float kMatteLearnSeconds = 1.5f;   // learning after a start, a Learn or a cut
constexpr float kMatteCutFraction = 0.6f;    // foreground share that reads as a cut
constexpr float kMatteCutSeconds = 0.25f;    // for this long
constexpr float kMatteCutRelease = 0.2f;     // a suspected cut ends below this share
// Analysis width: on a software rasteriser the analysis passes cost about
// as much as the output pass at 1080p with 320 texels across (480: twice).
constexpr int kMatteMaxWidth = 320;
// Until this long after learning, still foreground is taken in after
// kMatteEarlyAbsorbSeconds: what stood there while the model learnt.
constexpr float kMatteEarlySeconds = 3.0f;
constexpr float kMatteEarlyAbsorbSeconds = 0.5f;
// With the person network: where the stage was never seen (someone stood
// there from the first frame) and is now clear, the background follows the
// picture with this hold per 1/60 s.
constexpr float kMatteUnseenHold = 0.8f;
// The background stops learning once the camera has panned this long (a
// step of light can read as a move for a few frames).
constexpr float kMattePanPauseSeconds = 0.5f;
constexpr int kMatteMotionLevel = 4;         // 16 x 16 analysis texels per block
constexpr int kMatteLightBlock = 8;          // analysis texels per light block side
// The output's blocks (analysis texels a side), and the guided filter's |A|
// up to which the output does not score a pixel: blocks with no A above it
// are drawn without the score (see MatteEdgeBlocksPass).
constexpr int kMatteOutputBlock = 8;
constexpr float kMatteEdgeCut = 0.01f;
// The levels of MatteModel::matteBlocks: blocks of 4, 8 and 16 texels across
// (the still pass's early motion blocks, the learnt-foreground blocks,
// the motion blocks).
constexpr int kMatteEarlyBlocks = 0, kMatteGhostBlocks = 1, kMatteMotionBlocks = 2;

// Where the person comes from (the "Method" parameter's options, in order).
enum class MatteMethod : int { kBackground = 0, kPersonModel = 1, kBoth = 2 };
MatteMethod MatteMethodFor(float value);

MatteSettings MatteSettingsFor(float sensitivity, float adapt, float softness, float shadows,
                               float dt);

// Contrast of the filtered matte around 0.5 for a Softness value.
float MatteEdgeGain(float softness);

// Analysis size for a picture of w x h: at most kMatteMaxWidth wide, the same
// aspect, at least 1 and at most kMaxFieldHeight high.
void MatteAnalysisSize(int w, int h, int* aw, int* ah);

// Rate whose hold per 1/60 s is `hold60`, for a step of dt seconds.
float RateFor(float hold60, float dt);

// The fragment texts of the analysis programs, as compiled, in the order of
// MatteModel's programs.
struct MatteShaderText {
  const char* name;
  std::string text;
};
std::vector<MatteShaderText> MatteFragmentTexts();

struct MatteModel {
  Program downProgram, stateProgram, shiftProgram, lightProgram, stageProgram, grainProgram,
      classifyProgram, cleanProgram, stillProgram, backgroundProgram, longProgram,
      guideStatsProgram, guideCoefProgram, boxProgram, reduceProgram, edgeBlocksProgram,
      joinProgram, seenProgram;
  RenderTarget small, raw, stage, shift, light, guideTmp, coef, edge, edgeBlocks;
  TargetPair background, longBg, still, matte, state, grain, joined, seen;
  ReduceChain rawMeans, matteBlocks;
  // How the camera moves (its offset against the stage, whether it pans).
  MatteCamera camera;
  // The down pass built for one input size's tap counts (`fastTaps`),
  // compiled in the background when the input size changes; until it is
  // ready (or if it fails) `downProgram` serves with the counts as uniforms.
  Program fastDown;
  int fastTaps[2] = {0, 0};
  int width = 0, height = 0;  // analysis size of the targets
  bool learnPending = true;   // relearn on the next analysed frame
  bool haveReduce = false;    // `rawMeans` holds a previous frame's means
  bool personWarm = false;    // `joined`'s g holds the network's last output

  // The frame's means of `raw` (1 x 1).
  const RenderTarget& FrameMeans() const { return rawMeans.Last(); }

  bool CompilePrograms();
  // Every target at w x h; a failure releases the targets (tried again on
  // the next frame). New targets start a new learning.
  bool EnsureTargets(int w, int h);
  void ReleaseTargets();
  void Release();
};

// The inputs of one analysed frame.
struct MatteFrame {
  const FrameValues* f;
  const Quad* quad;
  GLuint input;             // host input texture
  int picture[2];           // the picture's part of it, in texels from the origin
  bool learn;               // take the background anew from now
  MatteSettings settings;
  MatteMethod method = MatteMethod::kBackground;
  // The person network (run on the input picture, area-filtered to its
  // size, in the methods that use it), or
  // null; while it is not ready the frame goes without it.
  nn::PersonNet* net = nullptr;
};

// The passes one by one (RunMatteAnalysis calls them in this order). Each
// pass that writes a pair flips it.
void MatteDownPass(MatteModel& m, const MatteFrame& in);
// The camera's motion from `small` against last frame's and the background.
void MatteCameraPass(MatteModel& m, const MatteFrame& in);
// Taps along one axis of the down pass for a picture `size` texels across at
// `cells` analysis texels: the most pairs of input texels a texel's footprint
// spans, at most kMatteDownMaxTaps.
int MatteDownTaps(int size, int cells);
constexpr int kMatteDownMaxTaps = 8;   // 8K at 320 across: spans of 24, 12 pairs
void MatteStatePass(MatteModel& m, const MatteFrame& in);
void MatteShiftPass(MatteModel& m, const MatteFrame& in);
void MatteLightPass(MatteModel& m, const MatteFrame& in);
void MatteStagePass(MatteModel& m, const MatteFrame& in);
void MatteGrainPass(MatteModel& m, const MatteFrame& in);
void MatteClassifyPass(MatteModel& m, const MatteFrame& in);  // and MatteRawMeans
void MatteCleanPass(MatteModel& m, const MatteFrame& in);     // and MatteMatteBlocks
// The reductions the two passes above end with: `rawMeans` from `raw`,
// `matteBlocks` from the current matte.
void MatteRawMeans(MatteModel& m, const MatteFrame& in);
void MatteMatteBlocks(MatteModel& m, const MatteFrame& in);
// The network's person (`person`: its output texture, 0 when it did not
// run) joined with the matte into `joined`, by the frame's method.
void MatteJoinPass(MatteModel& m, const MatteFrame& in, GLuint person);
// Where the stage has been seen, from this frame's join (methods with the
// network).
void MatteSeenPass(MatteModel& m, const MatteFrame& in);
void MatteStillPass(MatteModel& m, const MatteFrame& in);
void MatteBackgroundPass(MatteModel& m, const MatteFrame& in);
void MatteLongPass(MatteModel& m, const MatteFrame& in);
void MatteGuidePasses(MatteModel& m, const MatteFrame& in);
void MatteEdgeBlocksPass(MatteModel& m, const MatteFrame& in);

// The analysis in frame order: down-sample, the camera, state, shift, light, stage,
// grain, classification, clean-up, the person network and the join, the
// stage seen, still time, background update, long-term background, guided filter, the
// output's edge blocks. Afterwards `edge` holds the joined matte's (A, B),
// `edgeBlocks` where the output scores and `background.Current()` the model.
void RunMatteAnalysis(MatteModel& m, const MatteFrame& frame);

}  // namespace qel
