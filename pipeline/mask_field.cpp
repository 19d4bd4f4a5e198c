// Input stabilisation, the mask field with its two blurs, and the field's
// temporal stabilisation.
#include <algorithm>
#include <cmath>

#include "framework/fx_base.h"
#include "pipeline/pass.h"

namespace qel {
namespace {

// Fraction of the previous value kept per frame: 0.9 x Edge_Smooth per 1/60 s.
float StabHold(float edgeSmooth, float frameDt) {
  return std::pow(0.9f * std::max(0.0f, edgeSmooth), 60.0f * frameDt);
}

}  // namespace

void FXBase::StabilisationStep(FrameValues& f) {
  const float edgeSmooth = Params().ValueOr("Edge_Smooth", 0.8f);
  const bool scopeOn = Params().ValueOr("Scope", 0.0f) >= 0.5f;
  const bool smoothOn = scopeOn && edgeSmooth > 0.001f;
  const bool revealOn = motionReveal && Params().ValueOr("Motion_Mode", 0.0f) > 0.5f &&
                        Params().ValueOr("Motion", 1.0f) > 0.001f;

  if (!smoothOn && !revealOn) {
    stabActive = false;
    revealActive = false;
    return;
  }
  if (!stabActive) {
    stabWarm = 2;
    revealWarm = 2;
  }
  if (revealOn) {
    if (!revealActive) revealWarm = 2;
    revealActive = true;
  } else {
    revealActive = false;
  }
  stabActive = true;

  int w = std::max(1, f.inputHardwareW);
  int h = std::max(1, f.inputHardwareH);
  if (f.renderScale < 0.999f) {
    w = std::min(w, f.renderW);
    h = std::min(h, f.renderH);
  }
  if (w != stabW || h != stabH || !stabInput.BothExist()) {
    stabInput.Release();
    const bool ok = stabInput.targets[0].Allocate(w, h, GL_RGBA8) &&
                    stabInput.targets[1].Allocate(w, h, GL_RGBA8);
    revealField.Release();  // re-created at the new size when next needed
    stabW = w;
    stabH = h;
    stabWarm = 2;
    revealWarm = 2;
    if (!ok) {
      stabInput.Release();  // tried again next frame
      return;
    }
    // A fading pixel takes its colour from the previous frame: start from
    // transparent black, not from whatever new storage holds.
    ClearTarget(stabInput.targets[0]);
    ClearTarget(stabInput.targets[1]);
  }

  DrawPass(f, stabInput.Next(), stabProgram, FullScreenQuad(),
           {{"inputTexture", f.hostInputTex}, {"prevTex", stabInput.Current().texture}}, [&] {
             stabProgram.SetFloat("amin", 1.0f - StabHold(edgeSmooth, frameDt));
             stabProgram.SetFloat("warm", stabWarm < 1 ? 1.0f : 0.0f);
             stabProgram.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
           });
  stabInput.Flip();
  if (stabWarm > 0) --stabWarm;
  f.inputTex = stabInput.Current().texture;

  if (revealOn) MotionRevealPass(f);
}

void FXBase::MaskFieldPasses(const FrameValues& f, float maskMode, float lumaKey) {
  const float texelX = 1.0f / 480.0f;
  const float texelY = 1.0f / static_cast<float>(f.fieldH);

  DrawPass(f, maskFieldRaw, maskFieldProgram, FullScreenQuad(), {{"inputTexture", f.inputTex}}, [&] {
    maskFieldProgram.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
    maskFieldProgram.SetVec2("fieldTexel", texelX, texelY);
    maskFieldProgram.SetFloat("maskMode", maskMode);
    maskFieldProgram.SetFloat("lumaKey", lumaKey);
  });

  auto blur = [&](const RenderTarget& src, const RenderTarget& dst, float dx, float dy,
                  float passIndex) {
    DrawPass(f, dst, blurProgram, FullScreenQuad(), {{"src", src.texture}}, [&] {
      blurProgram.SetVec2("dir", dx, dy);
      blurProgram.SetFloat("passIndex", passIndex);
    });
  };
  blur(maskFieldRaw, maskFieldTemp, texelX, 0.0f, 0.0f);
  blur(maskFieldTemp, maskFieldRaw, 0.0f, texelY, 1.0f);

  const float edgeSmooth = Params().ValueOr("Edge_Smooth", 0.8f);
  const float amin = edgeSmooth > 0.001f ? 1.0f - StabHold(edgeSmooth, frameDt) : 1.0f;
  DrawPass(f, maskField.Next(), fieldStabProgram, FullScreenQuad(),
           {{"curTex", maskFieldRaw.texture}, {"prevTex", maskField.Current().texture}}, [&] {
             fieldStabProgram.SetFloat("amin", amin);
             fieldStabProgram.SetFloat("warm", fieldStabWarm < 1 ? 1.0f : 0.0f);
           });
  maskField.Flip();
  if (fieldStabWarm > 0) --fieldStabWarm;
}

}  // namespace qel
