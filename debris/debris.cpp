// Debris: pieces of the finished picture thrown off the moving body. The
// whole particle state stays on the GPU: a simulation step over 96 texels,
// an atlas of the pieces' pictures and one drawing pass over the output.
#include "debris/debris.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "embedded_text.h"
#include "draw_text.h"
#include "framework/fx_base.h"
#include "draw/pass.h"

namespace qel {

// The frame number is taken as unsigned, so a negative count wraps and is not mirrored, then
// multiplied by the golden-ratio fraction, and 1 is added to the fraction left over. Frame 1 gives
// 0.618 and a seed of 1.618; frame 2 gives 1.236 and a seed of 1.236; frame 3 gives 1.854 and a
// seed of 1.854.
float DebrisFrameSeed(int debrisFrame) {
  // The golden-ratio step keeps neighbouring frames' draws apart. Only its
  // fraction is kept (worked out in double), so the seed stays within 1..2:
  // the hash multiplies the seed by about 456 in single precision, and a
  // seed in the thousands would leave that product almost no fraction bits
  // and the draws a handful of values. The sequence never repeats.
  const double turns = static_cast<double>(static_cast<uint32_t>(debrisFrame)) * 0.6180339887498949;
  return 1.0f + static_cast<float>(turns - std::floor(turns));
}

// The early return skips all work once the six programs are ready. The && chain compiles only the
// programs not yet ready, in the order written, and stops at the first that fails.
bool DebrisState::EnsurePrograms() {
  if (updateProgram.Ready() && drawProgram.Ready() && atlasProgram.Ready() &&
      tilesProgram.Ready() && copyProgram.Ready() && orientProgram.Ready())
    return true;
  if (debrisCompileFailed) return false;
  const bool ok =
      (updateProgram.Ready() ||
       updateProgram.Compile(embedded::quad_vs, WithFiniteHistory(embedded::debris_update_fs))) &&
      (atlasProgram.Ready() ||
       atlasProgram.Compile(embedded::quad_vs, embedded::debris_atlas_fs)) &&
      (drawProgram.Ready() ||
       drawProgram.Compile(embedded::debris_tiles_vs, embedded::debris_draw_fs)) &&
      (tilesProgram.Ready() ||
       tilesProgram.Compile(embedded::quad_vs, embedded::debris_tiles_fs)) &&
      (copyProgram.Ready() ||
       copyProgram.Compile(embedded::debris_tiles_vs, embedded::debris_copy_fs)) &&
      (orientProgram.Ready() ||
       orientProgram.Compile(embedded::quad_vs, embedded::debris_orient_fs));
  // After one failure all six are released and debrisCompileFailed stops any recompiling on later
  // frames. Only Release clears that flag, so a retry needs Release first.
  if (!ok) {
    updateProgram.Release();
    atlasProgram.Release();
    drawProgram.Release();
    tilesProgram.Release();
    copyProgram.Release();
    orientProgram.Release();
    debrisCompileFailed = true;
  }
  return ok;
}

// True only when both copies of each state pair and of the atlas exist, and the single orient
// target exists.
bool DebrisState::TargetsExist() const {
  for (const TargetPair& p : state)
    if (!p.BothExist()) return false;
  return atlas.BothExist() && orient.Exists();
}

// If any one target is missing, everything is released and allocated again. Clearing the state
// then drops every piece in flight. An allocation that fails partway returns false, and the next
// call finds TargetsExist false and starts over.
bool DebrisState::EnsureTargets() {
  if (TargetsExist()) return true;
  for (TargetPair& p : state) p.Release();
  atlas.Release();
  orient.Release();
  if (!orient.Allocate(kDebrisSlots, 1, GL_RGBA32F)) return false;
  for (int copy = 0; copy < 2; ++copy) {
    for (TargetPair& p : state)
      if (!p.targets[copy].Allocate(kDebrisSlots, 1, GL_RGBA32F)) return false;
    if (!atlas.targets[copy].Allocate(kDebrisAtlasW, kDebrisAtlasH, GL_RGBA8)) return false;
  }
  // Every slot starts free, every cell transparent.
  for (TargetPair& p : state) {
    // Both copies are cleared because Update reads Current and writes Next, and either copy can be
    // Current after the flips.
    ClearTarget(p.targets[0]);
    ClearTarget(p.targets[1]);
  }
  ClearTarget(atlas.targets[0]);
  ClearTarget(atlas.targets[1]);
  return true;
}

void DebrisState::Update(const FrameValues& f, const Quad& quad, const MaterialPreset& m,
                         const DebrisStepInputs& in) {
  // There is one pass per state stage. Each pass writes state[stage].Next() while reading the
  // Current copy of all four stages, so every stage computes from last step's state and never from
  // a stage already updated in this loop. The stage uniform tells the shader which of its outputs
  // to write.
  for (int stage = 0; stage < 4; ++stage) {
    // Units 0..7: fxTex, s0, s1, s2, physTex, fieldTex, motionTex, s3.
    DrawPass(f, state[stage].Next(), updateProgram, quad,
             {{"fxTex", in.fxTex},
              {"s0Tex", state[0].Current().texture},
              {"s1Tex", state[1].Current().texture},
              {"s2Tex", state[2].Current().texture},
              {"physTex", in.physTex},
              {"fieldTex", in.fieldTex},
              {"motionTex", in.motionTex},
              {"s3Tex", state[3].Current().texture}},
             [&] {
               Program& p = updateProgram;
               p.SetFloat("useMotion", in.useMotion ? 1.0f : 0.0f);
               p.SetFloat("dt", in.dt);
               p.SetFloat("amount", in.amount);
               p.SetFloat("inertia", in.inertia);
               p.SetFloat("seed", in.seed);
               p.SetFloat("stage", static_cast<float>(stage));
               p.SetFloat("aspect", in.aspect);
               p.SetFloat("mG", m.mG);
               p.SetFloat("mTau", m.mTau);
               p.SetFloat("mInherit", m.mInherit);
               p.SetFloat("mPop", m.mPop);
               p.SetFloat("mSpin", m.mSpin);
               p.SetFloat("mLife", m.mLife);
               p.SetFloat("mSizeMin", m.mSizeMin);
               p.SetFloat("mSizeMax", m.mSizeMax);
               p.SetFloat("mSpawn", m.mSpawn);
               p.SetFloat("mDrip", m.mDrip);
               p.SetFloat("mTurb", m.mTurb);
               p.SetFloat("mSizeBy", m.mSizeBy);
               p.SetFloat("mRest", m.mRest);
               p.SetFloat("mFric", m.mFric);
               // The preset's collision strength is scaled by the Collide parameter, while the
               // Ground parameter becomes mFloor as it is.
               p.SetFloat("mCollide", m.mCollide * in.collide);
               p.SetFloat("mFloor", in.ground);
             });
  }
}

void DebrisState::CaptureAtlas(const FrameValues& f, const Quad& quad, GLuint fxTex, float aspect) {
  // The pass reads state 0 and 2 from Next, the state Update has just written. It must therefore
  // run after Update and before Flip, and it writes the atlas's Next copy from the Current one.
  DrawPass(f, atlas.Next(), atlasProgram, quad,
           {{"fxTex", fxTex},
            {"prevAtlas", atlas.Current().texture},
            {"s0Tex", state[0].Next().texture},
            {"s2Tex", state[2].Next().texture}},
           [&] { atlasProgram.SetFloat("aspect", aspect); });
}

void DebrisState::Orient(const FrameValues& f, const Quad& quad, const MaterialPreset& m) {
  // The pass reads the Current state. DebrisPasses calls it after Flip, so it sees the state
  // Update has just written. Orient is a single target, rewritten every frame.
  DrawPass(f, orient, orientProgram, quad,
           {{"s1Tex", state[1].Current().texture},
            {"s2Tex", state[2].Current().texture},
            {"s3Tex", state[3].Current().texture}},
           [&] {
             orientProgram.SetFloat("mLife", m.mLife);
             orientProgram.SetFloat("mFlutW", m.mFlutW);
           });
}

// Only the state pairs and the atlas alternate. Orient and tiles are single targets.
void DebrisState::Flip() {
  for (TargetPair& p : state) p.Flip();
  atlas.Flip();
}

namespace {

// The uniforms that decide how far a piece reaches, which the tile pass and
// the drawing must agree on, and the tile grid.
void SetReachUniforms(Program& p, const MaterialPreset& m, const DebrisDrawInputs& in, int tilesW,
                      int tilesH) {
  // BuildTiles and Draw both call this function, so a piece's reach is worked out the same way
  // when tiles are marked and when they are drawn.
  p.SetVec2("tileCount", static_cast<float>(tilesW), static_cast<float>(tilesH));
  p.SetFloat("lastDt", in.lastDt);
  p.SetFloat("aspect", in.aspect);
  p.SetFloat("mStretch", m.mStretch);
  p.SetFloat("mExpand", m.mExpand);
  p.SetFloat("mFlutA", m.mFlutA);
}

void SetView(Program& p, const DebrisDrawInputs& in) {
  // View holds the host viewport as x, y, width, height, converted to float.
  p.SetVec4("view", static_cast<float>(in.view[0]), static_cast<float>(in.view[1]),
            static_cast<float>(in.view[2]), static_cast<float>(in.view[3]));
}

}  // namespace

void DebrisState::BuildTiles(const FrameValues& f, const Quad& quad, const MaterialPreset& m,
                             const DebrisDrawInputs& in, int outW, int outH) {
  // The tile grid uses 16-pixel tiles, rounded up. A 1920 x 1080 output gives 120 x 68 tiles,
  // because 1080 / 16 = 67.5 rounds up to 68. The texture is allocated with one row more than the
  // grid.
  const int w = (outW + 15) / 16, h = (outH + 15) / 16;
  if (w != tileW || h != tileH || !tiles.Exists()) {
    // Zeroing first means a failed allocation leaves tileW at 0, which is the value Draw checks
    // before it uses tiles.
    tileW = tileH = 0;
    if (!tiles.Reallocate(w, h + 1, GL_RGBA32F)) return;  // drawn without tiles; tried again
    tileW = w;
    tileH = h;
  }
  DrawPass(f, tiles, tilesProgram, quad,
           {{"s0Tex", state[0].Current().texture},
            {"s1Tex", state[1].Current().texture},
            {"s2Tex", state[2].Current().texture},
            {"s3Tex", state[3].Current().texture}},
           [&] { SetReachUniforms(tilesProgram, m, in, w, h); });
}

int DebrisDrawKind(const MaterialPreset& m) {
  // A shape outside the table gives -1, which DrawProgramFor answers with the generic drawProgram.
  if (m.mShape < 0 || m.mShape >= kDebrisShapes) return -1;
  const bool flutter = m.mFlutA != 0.0f || m.mFlutW > 0.0f;
  const bool quant = m.mQuant > 0.5f;
  // The kind is shape * 4, plus 2 for flutter, plus 1 for quantising. Shape 2 with flutter and no
  // quantising gives 10.
  return m.mShape * 4 + (flutter ? 2 : 0) + (quant ? 1 : 0);
}

std::string DebrisKindDrawText(int kind) {
  // This undoes the encoding of DebrisDrawKind. Kind 10 gives DEBRIS_SHAPE 2 and DEBRIS_FLUTTER
  // but not DEBRIS_QUANT.
  std::string defines = "#define DEBRIS_SHAPE " + std::to_string(kind / 4) + "\n";
  if (kind & 2) defines += "#define DEBRIS_FLUTTER\n";
  if (kind & 1) defines += "#define DEBRIS_QUANT\n";
  return WithDefines(embedded::debris_draw_fs, defines);
}

// Each kind's program is compiled asynchronously on first use. Until Poll reports it ready, and
// for good once it has failed, the generic drawProgram draws instead, so frames keep being drawn
// during compilation.
Program& DebrisState::DrawProgramFor(const MaterialPreset& m, bool useKindProgram) {
  const int kind = DebrisDrawKind(m);
  if (!useKindProgram || kind < 0) return drawProgram;
  Program& p = kindPrograms[kind];
  if (p.Failed()) return drawProgram;
  if (!p.Ready() && !p.Pending() &&
      !p.CompileAsync(embedded::debris_tiles_vs, DebrisKindDrawText(kind)))
    return drawProgram;
  return p.Poll() ? p : drawProgram;
}

void DebrisState::Draw(const MaterialPreset& m, const DebrisDrawInputs& in, bool useTiles,
                       bool useKindProgram) {
  // The vertex array is made on first use. No attributes are set on it here, but core-profile
  // drawing needs a vertex array bound.
  if (tileVao == 0) glGenVertexArrays(1, &tileVao);
  // Tiles are used only when BuildTiles has managed to allocate them.
  useTiles = useTiles && tileW > 0;
  // Without tiles the drawing covers the output in tiles of the same size.
  const int tilesW = useTiles ? tileW : (in.view[2] + 15) / 16;
  const int tilesH = useTiles ? tileH : (in.view[3] + 15) / 16;
  // The first pass, with drawEmpty set to 1, uses the copy program for tiles that no piece
  // reaches. The second pass, with drawEmpty set to 0, covers the remaining tiles with the pieces.
  // Without tiles, only the second pass runs, over the whole view.
  if (useTiles) {  // the tiles that no piece reaches
    ScopedProgram bound(copyProgram.Handle());
    ScopedTextures textures(copyProgram, {{"fxTex", in.fxTex}, {"tileTex", tiles.texture}});
    copyProgram.SetVec2("tileCount", static_cast<float>(tilesW), static_cast<float>(tilesH));
    copyProgram.SetFloat("useTiles", 1.0f);
    copyProgram.SetFloat("drawEmpty", 1.0f);
    SetView(copyProgram, in);
    DrawTiles(tilesW, tilesH);
  }
  Program& p = DrawProgramFor(m, useKindProgram);
  ScopedProgram bound(p.Handle());
  ScopedTextures textures(p, {{"fxTex", in.fxTex},
                              {"atlasTex", atlas.Current().texture},
                              {"s0Tex", state[0].Current().texture},
                              {"s1Tex", state[1].Current().texture},
                              {"s2Tex", state[2].Current().texture},
                              {"s3Tex", state[3].Current().texture},
                              {"orientTex", orient.texture},
                              {"tileTex", useTiles ? tiles.texture : 0u}});
  p.SetFloat("useTiles", useTiles ? 1.0f : 0.0f);
  SetReachUniforms(p, m, in, tilesW, tilesH);
  SetView(p, in);
  p.SetFloat("ptime", in.ptime);
  p.SetFloat("mLife", m.mLife);
  p.SetFloat("mTwinkle", m.mTwinkle);
  p.SetFloat("mAdditive", m.mAdditive);
  p.SetFloat("mQuant", m.mQuant);
  p.SetFloat("mFlutW", m.mFlutW);
  p.SetInt("mShape", m.mShape);
  p.SetFloat("drawEmpty", 0.0f);
  DrawTiles(tilesW, tilesH);
}

void DebrisState::DrawTiles(int tilesW, int tilesH) const {
  glBindVertexArray(tileVao);
  // Each tile is drawn as two triangles, or six vertices. 120 x 68 tiles make 48,960 vertices.
  glDrawArrays(GL_TRIANGLES, 0, 6 * tilesW * tilesH);
  glBindVertexArray(0);
}

// Release also resets debrisCompileFailed and the debris size, so the next DebrisInit compiles
// again and reallocates everything.
void DebrisState::Release() {
  updateProgram.Release();
  drawProgram.Release();
  atlasProgram.Release();
  tilesProgram.Release();
  copyProgram.Release();
  orientProgram.Release();
  orient.Release();
  for (Program& p : kindPrograms) p.Release();
  if (tileVao != 0) glDeleteVertexArrays(1, &tileVao);
  tileVao = 0;
  tiles.Release();
  tileW = tileH = 0;
  ReleaseShared(debrisCanvas);
  for (TargetPair& p : state) p.Release();
  atlas.Release();
  debrisW = debrisH = 0;
  debrisCompileFailed = false;
}

// --- the debris steps of the frame ---------------------------------------------

bool FXBase::DebrisInit(int renderW, int renderH) {
  if (renderW <= 0 || renderH <= 0) return false;
  // The steps run in order: the programs first, then the shared canvas at render size, then the
  // state targets.
  if (!debris.EnsurePrograms()) return false;
  if (!AcquireShared(debris.debrisCanvas, renderW, renderH)) return false;
  // The call returns here without touching the targets when the size is unchanged and every target
  // exists.
  if (renderW == debris.debrisW && renderH == debris.debrisH && debris.TargetsExist()) return true;
  if (!debris.EnsureTargets()) return false;
  debris.debrisW = renderW;  // a size change alone keeps the pieces
  debris.debrisH = renderH;
  return true;
}

void FXBase::DebrisPasses(const FrameValues& f) {
  DebrisState& d = debris;
  // Wrapping at 4096 seconds keeps the time handed to the drawing within 0..4096.
  d.debrisTime = std::fmod(d.debrisTime + frameDt, 4096.0f);
  d.debrisFrame += 1;
  const int row = MaterialRow(Params().ValueOr("Material", 0.0f), autoMaterial);
  // A negative row falls back to preset 0.
  const MaterialPreset& m = kMaterialPresets[row < 0 ? 0 : row];
  const GLuint canvas = d.debrisCanvas->target.texture;
  const float aspect = static_cast<float>(d.debrisW) / static_cast<float>(d.debrisH);

  DebrisStepInputs in;
  in.fxTex = canvas;
  in.physTex = phys.physField.Current().texture;
  in.fieldTex = mask.maskField.Current().texture;
  in.useMotion = motionEnabled;
  // When motion is off, the field texture is bound in the motion slot so the unit still has a
  // texture, and useMotion set to 0 marks it as unused.
  in.motionTex = motionEnabled ? motion.motionField.Current().texture : in.fieldTex;
  in.dt = frameDt;
  in.amount = Params().ValueOr("Debris", 0.0f);
  in.inertia = Params().ValueOr("Inertia", 1.0f);
  in.seed = DebrisFrameSeed(d.debrisFrame);
  in.aspect = aspect;
  in.collide = Params().ValueOr("Collide", 1.0f);
  in.ground = Params().ValueOr("Ground", 1.0f);
  // The order matters. Update writes Next, CaptureAtlas reads that Next, and Flip then makes it
  // Current for Orient, BuildTiles and Draw.
  d.Update(f, FullScreenQuad(), m, in);
  d.CaptureAtlas(f, FullScreenQuad(), canvas, aspect);
  d.Flip();

  // The pieces over the picture, as the frame's output.
  DebrisDrawInputs draw{canvas, frameDt, aspect, d.debrisTime};
  for (int k = 0; k < 4; ++k) draw.view[k] = f.hostViewport[k];
  d.Orient(f, FullScreenQuad(), m);
  d.BuildTiles(f, FullScreenQuad(), m, draw, f.hostViewport[2], f.hostViewport[3]);
  // Draw sets no viewport of its own, so the host's viewport is set here to draw the pieces over
  // the output.
  glViewport(f.hostViewport[0], f.hostViewport[1], f.hostViewport[2], f.hostViewport[3]);
  d.Draw(m, draw);
}

}  // namespace qel
