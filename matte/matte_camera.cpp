// The camera's motion at analysis size. A luma pyramid of each picture (kept
// for the next frame); a full search of a few texels at the coarsest level,
// then at every level from the coarsest to the finest one Gauss-Newton step
// of a translation with robust (Tukey) weights, each level's estimate a 1 x 1
// texture the next level starts from. The same steps fit the picture against
// the background model from last frame's offset plus this frame's motion on
// the two finest levels: while the camera only sways, the offset comes from
// that fit and a hand-held camera's drift does not add up frame after frame.
//
// Why Gauss-Newton steps and not the parabola through a +-1 texel search at
// every level: the parabola through robust costs is biased towards whole
// texels by up to a tenth of a texel on smooth pictures; the step's error is
// a small fraction of that, and its sums cost one pass over the level's
// texels where the search needs nine lookups a texel.
#include "matte/matte_camera.h"

#include <algorithm>
#include <cmath>

#include "matte_text.h"
#include "draw_text.h"
#include "draw/pass.h"

namespace qel {

namespace {

// The refinement visits every kStrides[k]th texel across and down at level
// k: about 3600 samples at each of the finest levels at 320 x 180, plenty
// for a translation (the samples' cost is most of the family's).
constexpr int kStrides[] = {4, 2};

std::string CameraText(std::string_view fragment) {
  return WithDefines(WithFiniteHistory(fragment), embedded::matte_camera);
}
// A pass that starts from an estimate (matte_camera_start.glsl).
std::string StartText(std::string_view fragment) {
  return WithDefines(WithDefines(WithFiniteHistory(fragment), embedded::matte_camera_start),
                     embedded::matte_camera);
}

int Half(int size) { return (size + 1) / 2; }



}  // namespace

int MatteCameraStride(int level) { return level >= 0 && level < 2 ? kStrides[level] : 1; }

int MatteCameraLevels(int w) {
  int n = 1;
  for (w = std::max(w, 1); w >= 2 * kMatteCameraCoarsest; w = Half(w)) ++n;
  return n;
}

std::vector<MatteCameraShaderText> MatteCameraFragmentTexts() {
  return {{"matte_camera_luma_fs", CameraText(embedded::matte_camera_luma_fs)},
          {"matte_camera_down_fs", CameraText(embedded::matte_camera_down_fs)},
          {"matte_camera_search_fs", CameraText(embedded::matte_camera_search_fs)},
          {"matte_camera_pick_fs", CameraText(embedded::matte_camera_pick_fs)},
          {"matte_camera_blocks_fs", StartText(embedded::matte_camera_blocks_fs)},
          {"matte_camera_solve_fs", StartText(embedded::matte_camera_solve_fs)},
          {"matte_camera_track_fs", CameraText(embedded::matte_camera_track_fs)},
          {"matte_camera_result_fs", CameraText(embedded::matte_camera_result_fs)}};
}

bool MatteCamera::CompilePrograms() {
  Program* programs[] = {&lumaProgram,   &downProgram,  &searchProgram, &pickProgram,
                         &blocksProgram, &solveProgram, &trackProgram,  &resultProgram};
  const std::vector<MatteCameraShaderText> texts = MatteCameraFragmentTexts();
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!programs[i]->Compile(embedded::quad_vs, texts[i].text)) {
      for (Program* p : programs) p->Release();
      return false;
    }
  }
  return true;
}

bool MatteCamera::EnsureTargets(int w, int h) {
  if (w <= 0 || h <= 0) return false;
  if (levels > 0 && w == width && h == height) return true;
  ReleaseTargets();
  const int n = MatteCameraLevels(w);
  const int searchSide = 2 * kMatteCameraSearch + 1;
  bool ok = search.Allocate(searchSide, searchSide, GL_RGBA32F) && coarse.Allocate(1, 1, GL_RGBA32F);
  for (int copy = 0; copy < 2 && ok; ++copy)
    ok = track.targets[copy].Allocate(2, 1, GL_RGBA32F) &&
         result.targets[copy].Allocate(2, 1, GL_RGBA32F);
  for (auto* chain : {&pyramid[0], &pyramid[1], &stage, &blocks, &motion, &fit})
    chain->resize(static_cast<size_t>(n));
  int lw = w, lh = h;
  for (int k = 0; k < n && ok; ++k) {
    const int side = MatteCameraBlockSide(k);
    const int bw = (lw + side - 1) / side, bh = (lh + side - 1) / side;
    const bool fitLevel = k <= std::min(n - 1, kMatteCameraFitTop);
    ok = pyramid[0][k].Allocate(lw, lh, GL_RGBA16F) && pyramid[1][k].Allocate(lw, lh, GL_RGBA16F) &&
         blocks[k].Allocate(2 * bw, bh, GL_RGBA32F) && motion[k].Allocate(1, 1, GL_RGBA32F) &&
         (k == 0 || !fitLevel || stage[k].Allocate(lw, lh, GL_RGBA16F)) &&
         (!fitLevel || fit[k].Allocate(1, 1, GL_RGBA32F));
    lw = Half(lw);
    lh = Half(lh);
  }
  if (!ok) {
    ReleaseTargets();
    return false;
  }
  // Read before they are first written: the last picture (nothing valid),
  // the speeds and the result (the first frame resets it).
  for (RenderTarget& t : pyramid[pyramidIndex]) ClearTarget(t);
  for (TargetPair* pair : {&track, &result})
    for (RenderTarget& t : pair->targets) ClearTarget(t);
  levels = n;
  width = w;
  height = h;
  fresh = true;
  return true;
}

void MatteCamera::ReleaseTargets() {
  for (auto* chain : {&pyramid[0], &pyramid[1], &stage, &blocks, &motion, &fit}) {
    for (RenderTarget& t : *chain) t.Release();
    chain->clear();
  }
  search.Release();
  coarse.Release();
  track.Release();
  result.Release();
  levels = width = height = 0;
}

void MatteCamera::Release() {
  ReleaseTargets();
  for (Program* p : {&lumaProgram, &downProgram, &searchProgram, &pickProgram, &blocksProgram,
                     &solveProgram, &trackProgram, &resultProgram})
    p->Release();
}

void MatteCamera::Run(const FrameValues& f, const Quad& quad, const MatteCameraInputs& in) {
  if (levels <= 0 || in.small == 0 || !resultProgram.Ready()) return;
  const float dt = std::isfinite(in.dt) ? std::clamp(in.dt, 1.0f / 240.0f, 0.25f) : 1.0f / 60.0f;
  const std::vector<RenderTarget>& cur = pyramid[1 - pyramidIndex];
  const std::vector<RenderTarget>& last = pyramid[pyramidIndex];
  const int top = TopLevel(), fitTop = FitTop();
  // A level-k texel p covers analysis texels 2^k p .. 2^k (p + 1) - 1 at every
  // size (the last may reach past the picture).
  auto scaleAt = [](int k) { return static_cast<float>(1 << k); };

  // The pyramids: this picture's, and the background's levels the fit reads.
  DrawPass(f, cur[0], lumaProgram, quad, {{"smallTex", in.small}, {"matteTex", in.matte}},
           [&] { lumaProgram.SetInt("haveMatte", in.matte != 0 ? 1 : 0); });
  auto down = [&](const RenderTarget& dst, GLuint src, bool colour) {
    DrawPass(f, dst, downProgram, quad, {{"source", src}},
             [&] { downProgram.SetInt("colourSource", colour ? 1 : 0); });
  };
  for (int k = 1; k < levels; ++k) down(cur[k], cur[k - 1].texture, false);
  for (int k = 1; k <= fitTop; ++k)
    down(stage[k], k == 1 ? in.background : stage[k - 1].texture, k == 1);

  // The coarse estimate from a full search of the coarsest level.
  DrawPass(f, search, searchProgram, quad,
           {{"curTex", cur[top].texture}, {"refTex", last[top].texture}},
           [&] { searchProgram.SetInt("radius", kMatteCameraSearch); });
  DrawPass(f, coarse, pickProgram, quad, {{"searchTex", search.texture}}, [&] {
    pickProgram.SetInt("radius", kMatteCameraSearch);
    pickProgram.SetFloat("scale", scaleAt(top));
    pickProgram.SetFloat("matteShare", kMatteCameraMatteShare);
  });

  // One refinement step at level k against `ref` from the estimate in
  // `start` (plus last frame's O when addOffset), into `out`.
  auto refine = [&](int k, GLuint ref, bool refColour, GLuint start, bool addOffset,
                    const RenderTarget& out) {
    const int stride = MatteCameraStride(k);
    DrawPass(f, blocks[k], blocksProgram, quad,
             {{"curTex", cur[k].texture},
              {"refTex", ref},
              {"startTex", start},
              {"offsetTex", result.Current().texture},
              {"coarseTex", coarse.texture}},
             [&] {
               blocksProgram.SetInt("addOffset", addOffset ? 1 : 0);
               blocksProgram.SetInt("refColour", refColour ? 1 : 0);
               blocksProgram.SetInt("block", MatteCameraBlockSide(k));
               blocksProgram.SetInt("stride", stride);
               blocksProgram.SetFloat("scale", scaleAt(k));
             });
    // Samples sit on the corners between texels: size - 1 of them a row.
    const int across = (cur[k].width - 1 + stride - 1) / stride;
    const int rows = (cur[k].height - 1 + stride - 1) / stride;
    DrawPass(f, out, solveProgram, quad,
             {{"blocksTex", blocks[k].texture},
              {"startTex", start},
              {"offsetTex", result.Current().texture}},
             [&] {
               solveProgram.SetInt("addOffset", addOffset ? 1 : 0);
               solveProgram.SetFloat("scale", scaleAt(k));
               solveProgram.SetFloat("samples", static_cast<float>(across) * static_cast<float>(rows));
             });
  };
  // Against the last frame, every level from the coarse estimate; against
  // the background, the finest levels from last O plus this motion.
  if (top == 0) {
    refine(0, last[0].texture, false, coarse.texture, false, motion[0]);
  } else {
    for (int k = top - 1; k >= 0; --k)
      refine(k, last[k].texture, false, k == top - 1 ? coarse.texture : motion[k + 1].texture,
             false, motion[k]);
  }
  for (int k = fitTop; k >= 0; --k)
    refine(k, k == 0 ? in.background : stage[k].texture, k == 0,
           k == fitTop ? motion[0].texture : fit[k + 1].texture, k == fitTop, fit[k]);

  // The speeds, then the result.
  const float texels = static_cast<float>(width);
  const bool reset = in.reset || fresh;
  DrawPass(f, track.Next(), trackProgram, quad,
           {{"prevTrack", track.Current().texture}, {"frameTex", motion[0].texture}}, [&] {
             trackProgram.SetFloat("dt", dt);
             trackProgram.SetFloat("panSpeed", kMatteCameraPanSpeed * texels);
             trackProgram.SetFloat("reset", reset ? 1.0f : 0.0f);
           });
  track.Flip();
  DrawPass(f, result.Next(), resultProgram, quad,
           {{"prevResult", result.Current().texture},
            {"trackTex", track.Current().texture},
            {"frameTex", motion[0].texture},
            {"fitTex", fit[0].texture},
            {"coarseTex", coarse.texture}},
           [&] {
             resultProgram.SetFloat("dt", dt);
             resultProgram.SetFloat("reset", reset ? 1.0f : 0.0f);
             resultProgram.SetFloat("sway", kMatteCameraSway * texels);
             resultProgram.SetFloat("panSpeed", kMatteCameraPanSpeed * texels);
             resultProgram.SetFloat("panHold", kMatteCameraPanHold);
             resultProgram.SetFloat("restSeconds", kMatteCameraRestSeconds);
             resultProgram.SetFloat("noPan", kMatteCameraNoPan);
           });
  result.Flip();
  pyramidIndex = 1 - pyramidIndex;
  fresh = false;
}

}  // namespace qel
