// The matte's analysis passes, in frame order.
//
// Why a still-time counter and not a second model: one background plus a
// per-pixel count of how long foreground has stayed unchanged frees what the
// model learnt wrongly (someone standing there from the first frame, then
// leaving; a moved chair) at the cost of one texture and one cheap pass, and
// its only side effect (someone frozen for absorbSeconds fades into the
// background) is bounded by a number the Adapt parameter sets. A short/long
// model pair would need its own rule to tell which model is right at every
// pixel and twice the memory.
#include "matte/matte_model.h"

#include <algorithm>
#include <cmath>

#include "matte_text.h"
#include "draw_text.h"
#include "draw/pass.h"

namespace qel {

float RateFor(float hold60, float dt) { return 1.0f - std::pow(hold60, 60.0f * dt); }

MatteSettings MatteSettingsFor(float sensitivity, float adapt, float softness, float shadows,
                               float dt) {
  // Non-finite parameters fall back to the middle value 0.5, and finite ones are clamped to 0..1,
  // so every formula below sees 0..1.
  auto clamp01 = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.5f; };
  sensitivity = clamp01(sensitivity);
  adapt = clamp01(adapt);
  softness = clamp01(softness);
  shadows = clamp01(shadows);
  MatteSettings s;
  s.dt = dt;
  s.threshold = 5.0f - 3.5f * sensitivity;  // 5 .. 1.5 deviations; 3.25 by default
  // 0.03 at sensitivity 0 down to 0.01 at sensitivity 1: a more sensitive matte also assumes less
  // noise.
  s.sigmaFloor = 0.03f - 0.02f * sensitivity;
  // Where no one stands the background follows with a time constant of
  // 60 s (Adapt 0) down to 2 s (Adapt 1); Adapt 0 freezes it.
  if (adapt > 0.0f) {
    // Adapt 1 gives 2 s, Adapt 0.5 gives 2 * sqrt(30), about 11 s, and values near 0 approach 60
    // s.
    const float seconds = 2.0f * std::pow(30.0f, 1.0f - adapt);
    // The exact per-step rate for that time constant: 2 s at dt = 1/60 gives about 0.0083. When
    // adapt is 0 this branch is skipped and adaptRate keeps its default of 0.
    s.adaptRate = 1.0f - std::exp(-dt / seconds);
  }
  // Still foreground joins the background after 16 s (Adapt 0) .. 1 s (Adapt 1).
  s.absorbSeconds = std::pow(16.0f, 1.0f - adapt);
  // At 60 fps still foreground past absorbSeconds moves 0.1 of the way per frame. With Adapt 0 it
  // is never absorbed, although absorbSeconds is still 16.
  s.absorbRate = adapt > 0.0f ? RateFor(0.9f, dt) : 0.0f;
  // At least 0.03 per frame at 60 fps while the model learns.
  s.learnFloor = RateFor(0.97f, dt);
  // 0.25 per frame at 60 fps. noiseScale below depends on this rate.
  s.stillRate = RateFor(0.75f, dt);
  // The picture minus its short-term mean (an exponential mean of rate r) has
  // the per-frame variance times 2 (1 - r)^2 / (2 - r).
  s.noiseScale = (2.0f - s.stillRate) / (2.0f * (1.0f - s.stillRate) * (1.0f - s.stillRate));
  // The global gain moves half the way per frame at 60 fps.
  s.gainRate = RateFor(0.5f, dt);
  // The long-term background follows four times slower than the background.
  if (adapt > 0.0f) {
    // 8 s at Adapt 1 and 240 s toward Adapt 0, four times the background's constant. With Adapt 0
    // longRate stays 0 and the long-term background is frozen.
    const float seconds = 8.0f * std::pow(30.0f, 1.0f - adapt);
    s.longRate = 1.0f - std::exp(-dt / seconds);
  }
  // Half the way per frame at 60 fps.
  s.restoreRate = RateFor(0.5f, dt);
  // 0.05 per frame at 60 fps.
  s.grainRate = RateFor(0.95f, dt);
  // Saturates at full strength from Shadows 0.5 up. Shadows then keeps changing only shadowLow,
  // which is 0.8 at 0 and 0.3 at 1.
  s.shadowStrength = std::min(1.0f, 2.0f * shadows);
  s.shadowLow = 0.8f - 0.5f * shadows;  // 0.55 by default
  // lround rounds halves away from zero: Softness 0 gives lround(1.5) = 2, Softness 0.5 gives 3,
  // and Softness 1 gives lround(4.5) = 5.
  s.radius = static_cast<int>(std::lround(1.5f + 3.0f * softness));  // 2 .. 5 texels
  // Quadratic in Softness: 0.0004 at 0, 0.001 at 0.5 and 0.0028 at 1. Low softness values change
  // the filter's smoothing only a little.
  s.eps = 0.0004f + 0.0024f * softness * softness;
  // The same mapping is exposed on its own for callers that need only the edge gain.
  s.edgeGain = MatteEdgeGain(softness);
  return s;
}

// Linear from 3.6 at Softness 0 to 1.6 at Softness 1. It clamps its own input because it is also
// called outside MatteSettingsFor; a non-finite value gives 2.6.
float MatteEdgeGain(float softness) {
  if (!std::isfinite(softness)) softness = 0.5f;
  return 3.6f - 2.0f * std::clamp(softness, 0.0f, 1.0f);
}

MatteMethod MatteMethodFor(float value) {
  // A non-finite parameter selects the method that uses both sources.
  if (!std::isfinite(value)) return MatteMethod::kBoth;
  // The value is clamped to 0..2 and rounded half away from zero, so 0.4 gives kBackground, 0.5
  // gives kPersonModel and 1.6 gives kBoth. The cast relies on the enum's values being 0, 1 and 2
  // in order.
  const long k = std::lround(std::clamp(value, 0.0f, 2.0f));
  return static_cast<MatteMethod>(k);
}

// Example: 1920 x 1080 gives 320 x round(320 * 1080 / 1920) = 320 x 180. A picture narrower than
// kMatteMaxWidth keeps its own width, and a zero or negative size counts as 1.
void MatteAnalysisSize(int w, int h, int* aw, int* ah) {
  w = std::max(1, w);
  h = std::max(1, h);
  *aw = std::min(w, kMatteMaxWidth);
  // Computed in double, so the product of the width and the height never goes through int.
  const double rows = static_cast<double>(*aw) * h / w;
  *ah = std::clamp(static_cast<int>(std::lround(rows)), 1, kMaxFieldHeight);
}

namespace {
// A pass that reads the per-block light or shift: with the finite-history
// helpers and the block helpers (matte_blocks.glsl).
std::string WithBlocks(std::string_view fragment) {
  // The block helpers are added on top of the finite-history helpers, so such passes get both sets
  // of definitions.
  return WithDefines(WithFiniteHistory(fragment), embedded::matte_blocks);
}
}  // namespace

// Entry i compiles into program i in CompilePrograms, so this list and its programs array must
// keep the same length and order. fastDown is not in it; it is built from matte_down_fs with its
// own defines.
std::vector<MatteShaderText> MatteFragmentTexts() {
  // The three guided-filter programs share one text. GUIDE_STATS, GUIDE_COEF or no define picks
  // the statistics, coefficient or box variant.
  const std::string guide = WithFiniteHistory(embedded::matte_guide_fs);
  return {{"matte_down_fs", std::string(embedded::matte_down_fs)},
          {"matte_state_fs", WithFiniteHistory(embedded::matte_state_fs)},
          {"matte_shift_fs", std::string(embedded::matte_shift_fs)},
          {"matte_light_fs", WithFiniteHistory(embedded::matte_light_fs)},
          {"matte_stage_fs", WithBlocks(embedded::matte_stage_fs)},
          {"matte_grain_fs", WithFiniteHistory(embedded::matte_grain_fs)},
          {"matte_classify_fs",
           WithDefines(WithBlocks(embedded::matte_classify_fs), embedded::matte_shadow)},
          {"matte_clean_fs", std::string(embedded::matte_clean_fs)},
          {"matte_still_fs", WithFiniteHistory(embedded::matte_still_fs)},
          {"matte_background_fs", WithBlocks(embedded::matte_background_fs)},
          {"matte_long_fs", WithBlocks(embedded::matte_long_fs)},
          {"matte_guide_fs stats", WithDefines(guide, "#define GUIDE_STATS\n")},
          {"matte_guide_fs coefficients", WithDefines(guide, "#define GUIDE_COEF\n")},
          {"matte_guide_fs box", guide},
          {"matte_reduce_fs", std::string(ReduceFragmentText())},
          {"matte_edge_blocks_fs", std::string(embedded::matte_edge_blocks_fs)},
          {"matte_join_fs", WithFiniteHistory(embedded::matte_join_fs)},
          {"matte_seen_fs", WithFiniteHistory(embedded::matte_seen_fs)}};
}

bool MatteModel::CompilePrograms() {
  Program* programs[] = {&downProgram,       &stateProgram,     &shiftProgram, &lightProgram,
                         &stageProgram,      &grainProgram,     &classifyProgram,
                         &cleanProgram,      &stillProgram,
                         &backgroundProgram, &longProgram,      &guideStatsProgram,
                         &guideCoefProgram,  &boxProgram,       &reduceProgram,
                         &edgeBlocksProgram, &joinProgram, &seenProgram};
  const std::vector<MatteShaderText> texts = MatteFragmentTexts();
  // The loop runs over the texts and indexes programs by the same i.
  for (size_t i = 0; i < texts.size(); ++i) {
    // Returns at the first failure: later programs and the camera's are left uncompiled.
    if (!programs[i]->Compile(embedded::quad_vs, texts[i].text)) return false;
  }
  return camera.CompilePrograms();
}

bool MatteModel::EnsureTargets(int w, int h) {
  // Every single and paired target must exist, and the camera's targets must match the requested
  // size.
  const bool complete = small.Exists() && raw.Exists() && shift.Exists() && light.Exists() &&
                        guideTmp.Exists() && coef.Exists() && edge.Exists() && edgeBlocks.Exists() &&
                        background.BothExist() && longBg.BothExist() && still.BothExist() &&
                        grain.BothExist() && joined.BothExist() && seen.BothExist() && stage.Exists() &&
                        matte.BothExist() && state.BothExist() && rawMeans.Exists() &&
                        matteBlocks.Exists() && camera.width == w && camera.height == h;
  // Reused only when complete and already at this size. Anything else, even one missing target,
  // rebuilds every target.
  if (complete && w == width && h == height) return true;
  ReleaseTargets();
  // `edge` is read once at every output pixel: A, B and the interior.
  const int blocksW = (w + kMatteLightBlock - 1) / kMatteLightBlock;
  const int blocksH = (h + kMatteLightBlock - 1) / kMatteLightBlock;
  // The && chain stops at the first failed allocation.
  bool ok = small.Allocate(w, h, GL_RGBA16F) && raw.Allocate(w, h, GL_RGBA16F) &&
            stage.Allocate(w, h, GL_RGBA16F) &&
            shift.Allocate(blocksW, blocksH, GL_RGBA16F) &&
            light.Allocate(blocksW, blocksH, GL_RGBA16F) &&
            guideTmp.Allocate(w, h, GL_RGBA16F) && coef.Allocate(w, h, GL_RGBA16F) &&
            edge.Allocate(w, h, GL_RGBA16F) &&
            edgeBlocks.Allocate((w + kMatteOutputBlock - 1) / kMatteOutputBlock,
                                (h + kMatteOutputBlock - 1) / kMatteOutputBlock, GL_RGBA8);
  // Each pair needs both targets, and the loop stops as soon as one fails. grain is half size
  // rounded up: 320 x 180 gives 160 x 90, and 321 wide gives 161. state is a single texel.
  for (int k = 0; k < 2 && ok; ++k) {
    // The model moves by less than a half float's step at slow rates (and
    // rounding would pull it one way): full floats.
    ok = background.targets[k].Allocate(w, h, GL_RGBA32F) &&
         still.targets[k].Allocate(w, h, GL_RGBA32F) &&
         longBg.targets[k].Allocate(w, h, GL_RGBA8) &&
         grain.targets[k].Allocate((w + 1) / 2, (h + 1) / 2, GL_RGBA16F) &&
         joined.targets[k].Allocate(w, h, GL_RGBA16F) &&
         seen.targets[k].Allocate(w, h, GL_RGBA16F) &&
         matte.targets[k].Allocate(w, h, GL_RGBA8) && state.targets[k].Allocate(1, 1, GL_RGBA32F);
  }
  // The frame's means in passes of 8 x 8 (320 x 180: 40 x 23, 5 x 3, 1 x 1);
  // the matte's blocks of 4, 8 and 16 texels across, each from the last.
  const int early = 1 << (kMatteMotionLevel - 2);
  ok = ok && rawMeans.Allocate(w, h, FactorsToOne(w, h, 8), GL_RGBA32F) &&
       matteBlocks.Allocate(w, h, {early, 2, 2}, GL_RGBA32F) && camera.EnsureTargets(w, h);
  // A partial allocation is released, and width and height are reset to 0. The next frame's call
  // therefore fails the size check and tries again.
  if (!ok) {
    ReleaseTargets();
    return false;
  }
  // History is read before it is first written (matte, background):
  // start from zeros, not whatever new storage holds.
  for (TargetPair* pair : {&background, &longBg, &still, &matte, &state, &grain, &joined, &seen})
    for (RenderTarget& t : pair->targets) ClearTarget(t);
  width = w;
  height = h;
  // New targets start a new learning. rawMeans holds no earlier frame's means, so haveReduce is
  // cleared, and joined was just cleared, so its g no longer holds a network output.
  learnPending = true;
  haveReduce = false;
  personWarm = false;
  return true;
}

void MatteModel::ReleaseTargets() {
  for (RenderTarget* t :
       {&small, &raw, &stage, &shift, &light, &guideTmp, &coef, &edge, &edgeBlocks})
    t->Release();
  for (TargetPair* pair : {&background, &longBg, &still, &matte, &state, &grain, &joined, &seen})
    pair->Release();
  rawMeans.Release();
  matteBlocks.Release();
  camera.ReleaseTargets();
  // Zero never equals a real analysis size, so the next EnsureTargets always rebuilds.
  width = height = 0;
}

void MatteModel::Release() {
  ReleaseTargets();
  camera.Release();
  for (Program* p : {&downProgram, &stateProgram, &shiftProgram, &lightProgram, &stageProgram,
                     &grainProgram, &classifyProgram,
                     &cleanProgram, &stillProgram, &backgroundProgram, &longProgram,
                     &guideStatsProgram, &guideCoefProgram, &boxProgram, &reduceProgram,
                     &edgeBlocksProgram, &joinProgram, &seenProgram, &fastDown})
    p->Release();
  // MatteDownTaps never returns less than 1, so zeros force the next down pass to compile a new
  // fast program.
  fastTaps[0] = fastTaps[1] = 0;
}

int MatteDownTaps(int size, int cells) {
  // As the down pass counts: texels the footprint covers by less than
  // 1/1000 are left out.
  const double scale = static_cast<double>(std::max(size, 1)) / std::max(cells, 1);
  int most = 1;
  for (int c = 0; c < cells; ++c) {
    const double a = c * scale, b = a + scale;
    // The 1e-3 margins drop texels that a footprint only grazes. For the cell from 0 to 6, first
    // is floor(0.001) = 0 and last is ceil(5.999) - 1 = 5.
    const int first = static_cast<int>(std::floor(a + 1e-3));
    const int last = static_cast<int>(std::ceil(b - 1e-3)) - 1;
    // (texels + 1) / 2 with texels = last - first + 1 is the texel count halved and rounded up: 6
    // texels need 3 pairs and 5 need 3. With cells 0 or less the loop does not run and the result
    // is 1.
    most = std::max(most, (last - first + 2) / 2);
  }
  // Past the cap the taps no longer cover the whole footprint: 8K at 320 wide would need 12 pairs.
  return std::min(most, kMatteDownMaxTaps);
}

void MatteDownPass(MatteModel& m, const MatteFrame& in) {
  const int tx = MatteDownTaps(in.picture[0], m.width), ty = MatteDownTaps(in.picture[1], m.height);
  // A new input or analysis size that changes the tap counts discards the specialised program and
  // compiles another in the background, so a program built for other counts never runs.
  if (tx != m.fastTaps[0] || ty != m.fastTaps[1]) {
    m.fastDown.Release();
    m.fastTaps[0] = tx;
    m.fastTaps[1] = ty;
    const std::string defines =
        "#define DOWN_TAPS ivec2( " + std::to_string(tx) + ", " + std::to_string(ty) + " )\n";
    m.fastDown.CompileAsync(embedded::quad_vs, WithDefines(embedded::matte_down_fs, defines));
  }
  // Polled once per frame, so the frame is never blocked on compilation.
  if (m.fastDown.Pending()) m.fastDown.Poll();
  // Until the specialised build is ready, or if it fails, the generic program serves. taps is set
  // either way, and only the generic program needs it.
  Program& p = m.fastDown.Ready() ? m.fastDown : m.downProgram;
  DrawPass(*in.f, m.small, p, *in.quad, {{"inputTexture", in.input}}, [&] {
    p.SetVec2("picture", static_cast<float>(in.picture[0]), static_cast<float>(in.picture[1]));
    p.SetIVec2("taps", tx, ty);
    // The size of one analysis texel in normalised coordinates, so the footprint is measured
    // against the analysis grid.
    p.SetVec2("texel", 1.0f / static_cast<float>(m.width), 1.0f / static_cast<float>(m.height));
  });
}

void MatteCameraPass(MatteModel& m, const MatteFrame& in) {
  MatteCameraInputs c;
  // This frame's downsampled picture, compared against the background and matte left by the
  // previous frame. Neither pair has flipped yet this frame.
  c.small = m.small.texture;
  c.background = m.background.Current().texture;
  c.matte = m.matte.Current().texture;
  c.dt = in.settings.dt;
  // A Learn request resets the camera's motion history together with the model.
  c.reset = in.learn;
  m.camera.Run(*in.f, *in.quad, c);
}

void MatteStatePass(MatteModel& m, const MatteFrame& in) {
  Program& p = m.stateProgram;
  // Written from the previous state and then flipped, so every later pass this frame reads the new
  // state.
  DrawPass(*in.f, m.state.Next(), p, *in.quad,
           {{"prevState", m.state.Current().texture},
            {"meansTex", m.FrameMeans().texture},
            {"cameraTex", m.camera.Result().texture}},
           [&] {
             p.SetFloat("restSeconds", kMatteCameraRestSeconds);
             // Camera-driven relearning is enabled only for methods that use the person network.
             p.SetFloat("cameraRelearn", in.method != MatteMethod::kBackground ? 1.0f : 0.0f);
             p.SetFloat("haveReduce", m.haveReduce ? 1.0f : 0.0f);
             p.SetFloat("learnNow", in.learn ? 1.0f : 0.0f);
             p.SetFloat("dt", in.settings.dt);
             p.SetFloat("gainRate", in.settings.gainRate);
             p.SetFloat("learnSeconds", kMatteLearnSeconds);
             p.SetFloat("cutFraction", kMatteCutFraction);
             p.SetFloat("cutSeconds", kMatteCutSeconds);
             p.SetFloat("cutRelease", kMatteCutRelease);
           });
  m.state.Flip();
}

void MatteShiftPass(MatteModel& m, const MatteFrame& in) {
  Program& p = m.shiftProgram;
  DrawPass(*in.f, m.shift, p, *in.quad,
           {{"smallTex", m.small.texture},
            {"backgroundTex", m.background.Current().texture},
            {"matteTex", m.matte.Current().texture}},
           [&] { p.SetInt("block", kMatteLightBlock); });
}

void MatteLightPass(MatteModel& m, const MatteFrame& in) {
  Program& p = m.lightProgram;
  DrawPass(*in.f, m.light, p, *in.quad,
           {{"smallTex", m.small.texture},
            {"backgroundTex", m.background.Current().texture},
            {"matteTex", m.matte.Current().texture},
            {"stateTex", m.state.Current().texture},
            {"shiftTex", m.shift.texture}},
           [&] { p.SetInt("block", kMatteLightBlock); });
}

void MatteStagePass(MatteModel& m, const MatteFrame& in) {
  // Output pixels per analysis texel: a pixel's own noise variance is the
  // texel's (a mean over this many pixels) times it.
  const float across = static_cast<float>(in.picture[0]) / static_cast<float>(std::max(m.width, 1));
  Program& p = m.stageProgram;
  DrawPass(*in.f, m.stage, p, *in.quad,
           {{"backgroundTex", m.background.Current().texture},
            {"lightTex", m.light.texture},
            {"shiftTex", m.shift.texture}},
           [&] {
             p.SetInt("block", kMatteLightBlock);
             p.SetFloat("pixelArea", across * across);
             p.SetFloat("sigmaFloor", in.settings.sigmaFloor);
           });
}

void MatteGrainPass(MatteModel& m, const MatteFrame& in) {
  Program& p = m.grainProgram;
  // The only pass that reads the full-size input besides the down pass. It writes the half-size
  // grain pair.
  DrawPass(*in.f, m.grain.Next(), p, *in.quad,
           {{"prevGrain", m.grain.Current().texture},
            {"inputTexture", in.input},
            {"stageTex", m.stage.texture},
            {"matteTex", m.matte.Current().texture},
            {"stateTex", m.state.Current().texture}},
           [&] {
             p.SetVec2("picture", static_cast<float>(in.picture[0]),
                       static_cast<float>(in.picture[1]));
             p.SetFloat("grainRate", in.settings.grainRate);
             p.SetFloat("learnSeconds", kMatteLearnSeconds);
           });
  m.grain.Flip();
}

void MatteClassifyPass(MatteModel& m, const MatteFrame& in) {
  Program& p = m.classifyProgram;
  const MatteSettings& s = in.settings;
  // This frame's score goes into raw, which is single-buffered and rewritten every frame.
  DrawPass(*in.f, m.raw, p, *in.quad,
           {{"smallTex", m.small.texture},
            {"backgroundTex", m.background.Current().texture},
            {"longTex", m.longBg.Current().texture},
            {"lightTex", m.light.texture},
            {"shiftTex", m.shift.texture},
            {"stateTex", m.state.Current().texture},
            {"matteTex", m.matte.Current().texture}},
           [&] {
             p.SetInt("block", kMatteLightBlock);
             p.SetFloat("threshold", s.threshold);
             p.SetFloat("sigmaFloor", s.sigmaFloor);
             p.SetFloat("shadowStrength", s.shadowStrength);
             p.SetFloat("shadowLow", s.shadowLow);
           });
  // Reduced at once, so FrameMeans is this frame's for clean, join, background and later passes.
  // Only the next frame's state pass sees them as old.
  MatteRawMeans(m, in);
}

void MatteRawMeans(MatteModel& m, const MatteFrame& in) {
  m.rawMeans.Run(*in.f, *in.quad, m.reduceProgram, m.raw.texture);
  // Set after the first reduction and cleared only when the targets are rebuilt.
  m.haveReduce = true;
}

void MatteMatteBlocks(MatteModel& m, const MatteFrame& in) {
  // Reads Current after the clean pass flipped the matte, so the blocks describe this frame's
  // matte.
  m.matteBlocks.Run(*in.f, *in.quad, m.reduceProgram, m.matte.Current().texture);
}

void MatteCleanPass(MatteModel& m, const MatteFrame& in) {
  Program& p = m.cleanProgram;
  // The new matte is written from last frame's matte (for hysteresis) and this frame's raw. The
  // flip makes it Current for every later pass.
  DrawPass(*in.f, m.matte.Next(), p, *in.quad,
           {{"rawTex", m.raw.texture},
            {"meansTex", m.FrameMeans().texture},
            {"matteTex", m.matte.Current().texture},
            {"stateTex", m.state.Current().texture},
            {"smallTex", m.small.texture},
            {"stillTex", m.still.Current().texture},
            {"backgroundTex", m.background.Current().texture},
            {"stageTex", m.stage.texture}},
           [&] {
             p.SetFloat("sigmaFloor", in.settings.sigmaFloor);
             p.SetFloat("learnSeconds", kMatteLearnSeconds);
             p.SetFloat("cutFraction", kMatteCutFraction);
             p.SetFloat("cutRelease", kMatteCutRelease);
           });
  m.matte.Flip();
  // The still pass reads these block means later this frame.
  MatteMatteBlocks(m, in);
}

void MatteJoinPass(MatteModel& m, const MatteFrame& in, GLuint person) {
  Program& p = m.joinProgram;
  DrawPass(*in.f, m.joined.Next(), p, *in.quad,
           {{"rawTex", m.raw.texture},
            {"smallTex", m.small.texture},
            {"matteTex", m.matte.Current().texture},
            {"personTex", person},
            {"prevJoined", m.joined.Current().texture},
            {"stateTex", m.state.Current().texture},
            {"meansTex", m.FrameMeans().texture},
            {"seenTex", m.seen.Current().texture},
            {"cameraTex", m.camera.Result().texture}},
           [&] {
             p.SetInt("method", static_cast<int>(in.method));
             // person is 0 when the network did not run, which turns the network input off in the
             // shader.
             p.SetFloat("havePerson", person != 0 ? 1.0f : 0.0f);
             // Marks the first frame with network output after frames without it, since personWarm
             // still holds the previous frame's state.
             p.SetFloat("personFresh", m.personWarm ? 0.0f : 1.0f);
             // The frame step in 1/60 s units: 1 at 60 fps and 2 at 30 fps.
             p.SetFloat("frames60", 60.0f * in.settings.dt);
             p.SetFloat("learnSeconds", kMatteLearnSeconds);
             p.SetFloat("cutSeconds", kMatteCutSeconds);
           });
  m.joined.Flip();
  // Updated after the pass, so the next frame's personFresh compares against this frame.
  m.personWarm = person != 0;
}

void MatteSeenPass(MatteModel& m, const MatteFrame& in) {
  Program& p = m.seenProgram;
  // Runs only for methods with the network. Otherwise seen keeps its old contents, and later
  // passes still read it.
  DrawPass(*in.f, m.seen.Next(), p, *in.quad,
           {{"prevSeen", m.seen.Current().texture},
            {"smallTex", m.small.texture},
            {"stillTex", m.still.Current().texture},
            {"backgroundTex", m.background.Current().texture},
            {"matteTex", m.matte.Current().texture},
            {"joinedTex", m.joined.Current().texture},
            {"stateTex", m.state.Current().texture}},
           [&] {
             p.SetFloat("sigmaFloor", in.settings.sigmaFloor);
             p.SetFloat("dt", in.settings.dt);
             // The shorter of the learning time and the absorb time: Adapt 0 (16 s) gives 1.5 s,
             // and Adapt 1 (1 s) gives 1 s.
             p.SetFloat("posterSeconds", std::min(kMatteLearnSeconds, in.settings.absorbSeconds));
           });
  m.seen.Flip();
}

void MatteStillPass(MatteModel& m, const MatteFrame& in) {
  Program& p = m.stillProgram;
  DrawPass(*in.f, m.still.Next(), p, *in.quad,
           {{"smallTex", m.small.texture},
            {"joinedTex", m.joined.Current().texture},
            {"stillTex", m.still.Current().texture},
            {"matteTex", m.matte.Current().texture},
            {"backgroundTex", m.background.Current().texture},
            {"stateTex", m.state.Current().texture},
            {"earlyBlocks", m.matteBlocks.Level(kMatteEarlyBlocks).texture},
            {"ghostBlocks", m.matteBlocks.Level(kMatteGhostBlocks).texture},
            {"movedBlocks", m.matteBlocks.Level(kMatteMotionBlocks).texture}},
           [&] {
             p.SetFloat("stillRate", in.settings.stillRate);
             p.SetFloat("sigmaFloor", in.settings.sigmaFloor);
             p.SetFloat("dt", in.settings.dt);
             p.SetFloat("absorbSeconds", in.settings.absorbSeconds);
             p.SetInt("motionLevel", kMatteMotionLevel);
             p.SetFloat("learnSeconds", kMatteLearnSeconds);
             p.SetFloat("earlySeconds", kMatteEarlySeconds);
             p.SetFloat("earlyAbsorbSeconds", kMatteEarlyAbsorbSeconds);
             // The person network's matte keeps a still person from being taken into the
             // background.
             p.SetFloat("personHolds", in.method != MatteMethod::kBackground ? 1.0f : 0.0f);
           });
  m.still.Flip();
}

void MatteBackgroundPass(MatteModel& m, const MatteFrame& in) {
  Program& p = m.backgroundProgram;
  const MatteSettings& s = in.settings;
  // The background is written from its previous value and this frame's still, seen and matte, then
  // flipped. The long pass after it reads the updated background.
  DrawPass(*in.f, m.background.Next(), p, *in.quad,
           {{"smallTex", m.small.texture},
            {"backgroundTex", m.background.Current().texture},
            {"matteTex", m.matte.Current().texture},
            {"stillTex", m.still.Current().texture},
            {"stateTex", m.state.Current().texture},
            {"meansTex", m.FrameMeans().texture},
            {"ghostBlocks", m.matteBlocks.Level(kMatteGhostBlocks).texture},
            {"longTex", m.longBg.Current().texture},
            {"lightTex", m.light.texture},
            {"seenTex", m.seen.Current().texture},
            {"cameraTex", m.camera.Result().texture}},
           [&] {
             p.SetFloat("personHolds", in.method != MatteMethod::kBackground ? 1.0f : 0.0f);
             // With kMatteUnseenHold 0.8 this is 0.2 per frame at 60 fps.
             p.SetFloat("unseenRate", RateFor(kMatteUnseenHold, s.dt));
             p.SetFloat("panPause", kMattePanPauseSeconds);
             p.SetInt("block", kMatteLightBlock);
             p.SetFloat("threshold", s.threshold);
             p.SetFloat("restoreRate", s.restoreRate);
             p.SetFloat("cutFraction", kMatteCutFraction);
             p.SetFloat("cutRelease", kMatteCutRelease);
             p.SetFloat("sigmaFloor", s.sigmaFloor);
             p.SetFloat("noiseScale", s.noiseScale);
             p.SetFloat("learnSeconds", kMatteLearnSeconds);
             p.SetFloat("learnFloor", s.learnFloor);
             p.SetFloat("adaptRate", s.adaptRate);
             p.SetFloat("absorbSeconds", s.absorbSeconds);
             p.SetFloat("absorbRate", s.absorbRate);
             p.SetFloat("earlySeconds", kMatteEarlySeconds);
             p.SetFloat("earlyAbsorbSeconds", kMatteEarlyAbsorbSeconds);
           });
  m.background.Flip();
}

void MatteLongPass(MatteModel& m, const MatteFrame& in) {
  Program& p = m.longProgram;
  // Reads the background updated just before.
  DrawPass(*in.f, m.longBg.Next(), p, *in.quad,
           {{"smallTex", m.small.texture},
            {"longTex", m.longBg.Current().texture},
            {"backgroundTex", m.background.Current().texture},
            {"matteTex", m.matte.Current().texture},
            {"stateTex", m.state.Current().texture},
            {"lightTex", m.light.texture}},
           [&] {
             p.SetInt("block", kMatteLightBlock);
             p.SetFloat("threshold", in.settings.threshold);
             p.SetFloat("sigmaFloor", in.settings.sigmaFloor);
             p.SetFloat("learnSeconds", kMatteLearnSeconds);
             p.SetFloat("longRate", in.settings.longRate);
             p.SetFloat("dt", in.settings.dt);
           });
  m.longBg.Flip();
}

// Guided filter: statistics across, coefficients down, then the coefficients
// box-averaged across and down into `edge`, whose b the last pass fills with
// the matte's interior (on at a texel and its four neighbours).
void MatteGuidePasses(MatteModel& m, const MatteFrame& in) {
  const int r = in.settings.radius;
  const GLuint joined = m.joined.Current().texture;
  // The joined matte serves as both the filtered input and the guide.
  DrawPass(*in.f, m.guideTmp, m.guideStatsProgram, *in.quad, {{"src", joined}, {"matteTex", joined}},
           [&] {
             m.guideStatsProgram.SetIVec2("dir", 1, 0);
             m.guideStatsProgram.SetInt("radius", r);
           });
  // guideTmp holds the row statistics, and this pass completes them down the columns into
  // coefficients.
  DrawPass(*in.f, m.coef, m.guideCoefProgram, *in.quad, {{"src", m.guideTmp.texture}}, [&] {
    m.guideCoefProgram.SetIVec2("dir", 0, 1);
    m.guideCoefProgram.SetInt("radius", r);
    m.guideCoefProgram.SetFloat("eps", in.settings.eps);
  });
  // Averages coefficients along one axis. The interior flag is set only when the destination is
  // edge, compared by address.
  auto box = [&](const RenderTarget& src, const RenderTarget& dst, int dx, int dy) {
    const int interior = &dst == &m.edge ? 1 : 0;
    DrawPass(*in.f, dst, m.boxProgram, *in.quad,
             {{"src", src.texture}, {"matteTex", joined}, {"rawTex", m.raw.texture}},
             [&] {
               m.boxProgram.SetIVec2("dir", dx, dy);
               m.boxProgram.SetInt("radius", r);
               m.boxProgram.SetInt("interior", interior);
             });
  };
  // guideTmp is free to reuse once the coefficient pass has read it.
  box(m.coef, m.guideTmp, 1, 0);
  box(m.guideTmp, m.edge, 0, 1);
}

void MatteEdgeBlocksPass(MatteModel& m, const MatteFrame& in) {
  Program& p = m.edgeBlocksProgram;
  // Reads the finished edge, so it must follow the guide passes.
  DrawPass(*in.f, m.edgeBlocks, p, *in.quad, {{"edgeTex", m.edge.texture}}, [&] {
    p.SetInt("blockSize", kMatteOutputBlock);
    p.SetFloat("cut", kMatteEdgeCut);
  });
}

void RunMatteAnalysis(MatteModel& m, const MatteFrame& frame) {
  // Order matters. Each pass reads the Current of pairs flipped by passes before it and the single
  // targets written earlier this frame. Moving a pass changes whether it sees this frame's or last
  // frame's data.
  MatteDownPass(m, frame);
  MatteCameraPass(m, frame);
  MatteStatePass(m, frame);
  MatteShiftPass(m, frame);
  MatteLightPass(m, frame);
  MatteStagePass(m, frame);
  MatteGrainPass(m, frame);
  MatteClassifyPass(m, frame);
  MatteCleanPass(m, frame);
  GLuint person = 0;
  // The network runs only for methods that use it, with a network present and ready; otherwise
  // person stays 0 and the join goes without it.
  if (frame.method != MatteMethod::kBackground && frame.net != nullptr && frame.net->Ready())
    person = frame.net->Run(*frame.f, frame.input, frame.picture[0], frame.picture[1]);
  MatteJoinPass(m, frame, person);
  // In the background-only method seen is not updated and keeps its last contents.
  if (frame.method != MatteMethod::kBackground) MatteSeenPass(m, frame);
  MatteStillPass(m, frame);
  MatteBackgroundPass(m, frame);
  MatteLongPass(m, frame);
  MatteGuidePasses(m, frame);
  MatteEdgeBlocksPass(m, frame);
}

}  // namespace qel
