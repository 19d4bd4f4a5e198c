// The optional effect passes: echo history (past input frames), the pre pass
// (the effect's fxPre into a smaller buffer, every frame from scratch) and the
// state pass (the effect's fxState into a buffer that persists across frames).
#include "pipeline/effect_passes.h"

#include <algorithm>
#include <cmath>

#include "embedded_text.h"
#include "draw_text.h"
#include "framework/fx_base.h"
#include "draw/pass.h"

namespace qel {
namespace {

constexpr double kMaxBufferPixels = 2073600.0;  // 1920 x 1080

// The pixel cap of the echo and state buffers and the pre pass budget: the
// size shrunk by one factor (truncating) until it fits.
PassSize FitPixels(PassSize s, double budget) {
  // Computed in double so w * h cannot overflow int. One factor, sqrt(budget / pixels), scales
  // both sides and keeps the aspect. For example, 3840 x 2160 is 8294400 pixels against 2073600, a
  // ratio of 4, so f = 0.5 and the result is 1920 x 1080; truncation can only land under the
  // budget.
  const double pixels = static_cast<double>(s.w) * s.h;
  if (pixels <= budget) return s;
  const double f = 1.0 / std::sqrt(pixels / budget);
  // Each side keeps the floor of 8 that the callers also apply.
  return {std::max(8, static_cast<int>(s.w * f)), std::max(8, static_cast<int>(s.h * f))};
}

void RestoreViewport(const FrameValues& f) {
  glViewport(f.hostViewport[0], f.hostViewport[1], f.hostViewport[2], f.hostViewport[3]);
}

}  // namespace

// For example, 1280 x 720 at scale 0.5 gives 640 x 360, well under the cap, so FitPixels returns
// it unchanged.
PassSize ViewportPassSize(int viewportW, int viewportH, float scale) {
  const PassSize s{std::max(8, static_cast<int>(std::lroundf(viewportW * scale))),
                   std::max(8, static_cast<int>(std::lroundf(viewportH * scale)))};
  return FitPixels(s, kMaxBufferPixels);
}

PassSize PrePassSize(int renderW, int renderH, int renderH0, const PrePassState& config) {
  // A fixed size is returned as set: no floor of 8, no budget.
  if (config.preFixedW > 0) return {config.preFixedW, config.preFixedH};
  float s = config.preScale;
  const float h = static_cast<float>(renderH);
  // Uses the unfloored height for the threshold. For example, renderH0 = renderH = 1080 with
  // preScale 0.5 gives 540 rows, so s becomes 720 / 1080 and the size is 1280 x 720, which fits
  // the default budget of 1036800.
  if (renderH0 > 720 && h * s < 720.0f) {
    s = 720.0f / h;  // large outputs keep at least 720 rows
  } else if (renderH0 <= 720 && h * s < h) {
    s = 1.0f;  // small outputs get a full-size pre pass
  }
  const PassSize size{std::max(8, static_cast<int>(std::lroundf(s * renderW))),
                      std::max(8, static_cast<int>(std::lroundf(h * s)))};
  // Flooring the budget at 4096 keeps at least about 64 x 64 pixels even when preMaxPixels is
  // zero.
  return FitPixels(size, std::max(4096.0, config.preMaxPixels));
}

// writeIndex is the slot the next capture goes into, so writeIndex - 1 is the newest. For example,
// with writeIndex 1 and frames 3, i = 0, 1, 2, 3 give slots 0, 2, 1, 1; i is clamped to frames -
// 1, so i = 3 repeats the oldest.
int EchoSlot(int writeIndex, int frames, int i) {
  if (frames <= 0) return 0;
  const int slot = (writeIndex - 1 - std::min(i, frames - 1)) % frames;
  // C++ % keeps the sign of a negative left side, so it is wrapped back into 0..frames-1.
  return slot < 0 ? slot + frames : slot;
}

// Only enabled passes are compiled. It stops at the first failed compile, leaving later programs
// uncompiled.
bool FXBase::SetupEffectPasses() {
  if (state.statePassEnabled &&
      !state.stateProgram.Compile(EffectVertexShader(), ComposeEffectFragment(state.stateSource)))
    return false;
  if (pre.prePassEnabled &&
      !pre.preProgram.Compile(EffectVertexShader(), ComposeEffectFragment(pre.preSource)))
    return false;
  if (echo.echoFrames > 0 && !echo.echoCaptureProgram.Compile(
                                 embedded::quad_vs, WithFiniteHistory(embedded::input_copy_fs)))
    return false;
  return true;
}

void FXBase::EchoCapture(const FrameValues& f) {
  EchoState& e = echo;
  // Only four slots exist, whatever echoFrames asks.
  const int frames = std::min(e.echoFrames, 4);
  const PassSize size = ViewportPassSize(f.hostViewport[2], f.hostViewport[3], e.echoScale);
  bool reallocated = false;
  if (size.w != e.echoW || size.h != e.echoH || !e.echoTargets[0].Exists()) {
    bool ok = true;
    // Every slot is released; only the first `frames` are allocated. After one failure, ok stays
    // false, so the rest are only released.
    for (int i = 0; i < 4; ++i) {
      e.echoTargets[i].Release();
      if (ok && i < frames) ok = e.echoTargets[i].Allocate(size.w, size.h, GL_RGBA8);
    }
    // A failed allocation leaves echoW at 0, which no size (each side at least 8) matches, so
    // allocation is tried again next frame.
    e.echoW = ok ? size.w : 0;
    e.echoH = ok ? size.h : 0;
    reallocated = true;
  }
  const double now = HostTime();
  // A first capture counts as an endless gap.
  const double elapsed = e.lastEchoPush < 0.0 ? 1e9 : now - e.lastEchoPush;
  // The history is refilled after a reallocation, on the first capture, when the clock runs
  // backwards, or after a gap over 1.5 s.
  const bool reset = reallocated || e.lastEchoPush < 0.0 || elapsed < 0.0 || elapsed > 1.5;
  double interval = e.echoInterval;
  // A "Delay" parameter, when present, overrides the configured interval, floored at 20 ms.
  if (const Param* delay = FindParam("Delay")) interval = std::max(0.02, double(delay->value));
  if (e.echoW == 0) return;
  // Captures at most once per interval unless a reset is due.
  if (!reset && elapsed < interval) return;

  auto push = [&](int slot) {
    DrawPass(f, e.echoTargets[slot], e.echoCaptureProgram, FullScreenQuad(),
             {{"inputTexture", f.inputTex}},
             [&] { e.echoCaptureProgram.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]); });
    e.echoPushTime[slot] = now;
  };
  if (reset) {
    // The whole history starts as the current frame: nothing stale or
    // undefined is shown after a start, a resize or a long pause.
    for (int slot = 0; slot < frames; ++slot) push(slot);
    // All slots now hold the same frame, so the ring restarts at 0.
    e.echoWriteIndex = 0;
  } else {
    push(e.echoWriteIndex);
    // Ring advance. For example, with 3 frames writes go to slots 0, 1, 2, 0, and so on.
    e.echoWriteIndex = (e.echoWriteIndex + 1) % frames;
  }
  e.lastEchoPush = now;
  RestoreViewport(f);
}

void FXBase::PrePass(const FrameValues& f) {
  PrePassState& p = pre;
  const PassSize size = PrePassSize(f.renderW, f.renderH, f.renderHUnfloored, p);
  if (size.w != p.preW || size.h != p.preH || !p.preTarget.Exists()) {
    // A fixed-size pre pass gets 32-bit floats; a scaled one gets 16-bit.
    const GLenum format = p.preFixedW > 0 ? GL_RGBA32F : GL_RGBA16F;
    const bool ok = p.preTarget.Reallocate(size.w, size.h, format);
    // preW 0 skips the draw here and keeps StatePass and the main pass from binding preTex.
    // Allocation is retried next frame, since 0 never equals a size.
    p.preW = ok ? size.w : 0;
    p.preH = ok ? size.h : 0;
  }
  if (p.preW > 0) {
    Program& program = p.preProgram;
    ScopedFramebuffer fb(p.preTarget.framebuffer, f.hostDrawFbo, f.hostReadFbo);
    glViewport(0, 0, p.preW, p.preH);
    ScopedProgram bound(program.Handle());
    UploadHostValues(program);
    UploadParamValues(program);
    // resolution is the render size, not the buffer's; preTexel gives the buffer's own texel.
    program.SetVec2("resolution", static_cast<float>(f.renderW), static_cast<float>(f.renderH));
    ScopedTextures textures(
        program, {{"inputTexture", f.inputTex}, {"maskField", mask.maskField.Current().texture}});
    program.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
    program.SetVec2("fieldTexel", 1.0f / 480.0f, 1.0f / static_cast<float>(f.fieldH));
    // Reads the bar clock without stepping it; the main pass steps it with StepBarClock.
    program.SetFloat("beatClock", barCount + Phase());
    program.SetVec2("preTexel", 1.0f / static_cast<float>(p.preW),
                    1.0f / static_cast<float>(p.preH));
    // Same texture units as the main pass: motion on 3 only when enabled, physics always on 5.
    std::optional<ScopedTexture> motionTex;
    if (motionEnabled) {
      motionTex.emplace(3, motion.motionField.Current().texture);
      program.SetInt("motionField", 3);
    }
    ScopedTexture physTex(5, phys.physField.Current().texture);
    program.SetInt("physField", 5);
    FullScreenQuad().Draw();
  }
  RestoreViewport(f);
}

void FXBase::StatePass(const FrameValues& f) {
  StatePassState& s = state;
  const PassSize size = ViewportPassSize(f.hostViewport[2], f.hostViewport[3], s.stateScale);
  bool reset = false;
  if (size.w != s.stateW || size.h != s.stateH || !s.stateTargets.targets[0].Exists()) {
    s.stateTargets.Release();
    // Both halves must allocate; reset stays true only on success, so fresh buffers are cleared
    // below.
    const bool ok = s.stateTargets.targets[0].Allocate(size.w, size.h, GL_RGBA16F) &&
                    s.stateTargets.targets[1].Allocate(size.w, size.h, GL_RGBA16F);
    s.stateW = ok ? size.w : 0;
    s.stateH = ok ? size.h : 0;
    reset = ok;
  }
  const double now = HostTime();
  // Also resets on the first run, when the clock runs backwards, or after a gap over 1 s.
  if (s.lastStateTime < 0.0 || now < s.lastStateTime || now - s.lastStateTime > 1.0) reset = true;
  // After a reset the step is 1/60 s; otherwise the real gap is clamped to 1/240..1/15 s. For
  // example, a 0.1 s gap gives about 0.0667.
  s.stateDt = reset
                  ? 1.0f / 60.0f
                  : static_cast<float>(std::clamp(now - s.lastStateTime, 1.0 / 240.0, 1.0 / 15.0));
  // Updated even when the buffers are missing, so the gap check stays current.
  s.lastStateTime = now;
  if (s.stateW == 0) {
    RestoreViewport(f);
    return;
  }
  // Both halves are zeroed so the first iteration reads defined state.
  if (reset) {
    ClearTarget(s.stateTargets.targets[0]);
    ClearTarget(s.stateTargets.targets[1]);
  }
  Program& program = s.stateProgram;
  // Each iteration reads Current() on unit 8 and writes Next(). With stateIterations 0, nothing is
  // drawn and Current() is unchanged.
  for (int k = 0; k < s.stateIterations; ++k) {
    ScopedFramebuffer fb(s.stateTargets.Next().framebuffer, f.hostDrawFbo, f.hostReadFbo);
    glViewport(0, 0, s.stateW, s.stateH);
    ScopedProgram bound(program.Handle());
    program.SetInt("stateIter", k);
    UploadHostValues(program);
    UploadParamValues(program);
    // Unlike the pre pass, resolution here is the host viewport size.
    program.SetVec2("resolution", static_cast<float>(f.hostViewport[2]),
                    static_cast<float>(f.hostViewport[3]));
    ScopedTextures textures(
        program, {{"inputTexture", f.inputTex}, {"maskField", mask.maskField.Current().texture}});
    program.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
    program.SetVec2("fieldTexel", 1.0f / 480.0f, 1.0f / static_cast<float>(f.fieldH));
    program.SetFloat("beatClock", barCount + Phase());
    ScopedTexture stateTex(8, s.stateTargets.Current().texture);
    program.SetInt("stateTex", 8);
    program.SetVec2("stateTexel", 1.0f / static_cast<float>(s.stateW),
                    1.0f / static_cast<float>(s.stateH));
    program.SetFloat("stateDt", s.stateDt);
    std::optional<ScopedTexture> motionTex, preTex;
    if (motionEnabled) {
      motionTex.emplace(3, motion.motionField.Current().texture);
      program.SetInt("motionField", 3);
    }
    ScopedTexture physTex(5, phys.physField.Current().texture);
    program.SetInt("physField", 5);
    // The pre pass runs earlier in the frame, so its output for this frame is bound when it
    // exists.
    if (pre.prePassEnabled && pre.preW > 0) {
      preTex.emplace(4, pre.preTarget.texture);
      program.SetInt("preTex", 4);
      program.SetVec2("preTexel", 1.0f / static_cast<float>(pre.preW),
                      1.0f / static_cast<float>(pre.preH));
    }
    FullScreenQuad().Draw();
    s.stateTargets.Flip();  // the next iteration reads this one
  }
  RestoreViewport(f);
}

void FXBase::BindEffectPassInputs(Program& program, const FrameValues&, EffectPassBindings& bound) {
  const EchoState& e = echo;
  // All four echo samplers, units 9 to 12, are bound even with fewer frames; EchoSlot repeats the
  // oldest for the extra ones.
  if (e.echoFrames > 0 && e.echoW > 0) {
    static constexpr const char* kNames[4] = {"echoTex0", "echoTex1", "echoTex2", "echoTex3"};
    float age[4];
    const double now = HostTime();
    for (int i = 0; i < 4; ++i) {
      const int slot = EchoSlot(e.echoWriteIndex, e.echoFrames, i);
      bound.echo[i].emplace(9 + i, e.echoTargets[slot].texture);
      program.SetInt(kNames[i], 9 + i);
      // Age in seconds since that slot's capture, never negative.
      age[i] = static_cast<float>(std::max(0.0, now - e.echoPushTime[slot]));
    }
    program.SetVec4("echoAge", age[0], age[1], age[2], age[3]);
    program.SetInt("echoCount", e.echoFrames);
  }
  if (state.statePassEnabled && state.stateW > 0) {
    // After StatePass's last Flip, Current() is the last state written.
    bound.stateTex.emplace(8, state.stateTargets.Current().texture);
    program.SetInt("stateTex", 8);
    program.SetVec2("stateTexel", 1.0f / static_cast<float>(state.stateW),
                    1.0f / static_cast<float>(state.stateH));
    program.SetFloat("stateDt", state.stateDt);
  }
  if (pre.prePassEnabled && pre.preW > 0) {
    bound.preTex.emplace(4, pre.preTarget.texture);
    program.SetInt("preTex", 4);
    program.SetVec2("preTexel", 1.0f / static_cast<float>(pre.preW),
                    1.0f / static_cast<float>(pre.preH));
  }
}

void EchoState::Release() {
  echoCaptureProgram.Release();
  for (RenderTarget& t : echoTargets) t.Release();
  echoW = echoH = echoWriteIndex = 0;
  // -1 makes the next EchoCapture refill every slot.
  lastEchoPush = -1.0;
}

void PrePassState::Release() {
  preProgram.Release();
  preTarget.Release();
  preW = preH = 0;
}

void StatePassState::Release() {
  stateProgram.Release();
  stateTargets.Release();
  // -1 forces a reset and a 1/60 s step on the next StatePass.
  lastStateTime = -1.0;
  stateW = stateH = 0;
}

}  // namespace qel
