// Input stabilisation, the mask field with its two blurs, and the field's
// temporal stabilisation.
#include "pipeline/mask_field.h"

#include <algorithm>
#include <cmath>

#include "framework/fx_base.h"
#include "draw/pass.h"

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
    mask.stabActive = false;
    motion.revealActive = false;
    return;
  }
  if (!mask.stabActive) {
    mask.stabWarm = 2;
    motion.revealWarm = 2;
  }
  if (revealOn) {
    if (!motion.revealActive) motion.revealWarm = 2;
    motion.revealActive = true;
  } else {
    motion.revealActive = false;
  }
  mask.stabActive = true;

  int w = std::max(1, f.inputHardwareW);
  int h = std::max(1, f.inputHardwareH);
  if (f.renderScale < 0.999f) {
    w = std::min(w, f.renderW);
    h = std::min(h, f.renderH);
  }
  if (w != mask.stabW || h != mask.stabH || !mask.stabInput.BothExist()) {
    mask.stabInput.Release();
    const bool ok = mask.stabInput.targets[0].Allocate(w, h, GL_RGBA8) &&
                    mask.stabInput.targets[1].Allocate(w, h, GL_RGBA8);
    motion.revealField.Release();  // re-created at the new size when next needed
    mask.stabW = w;
    mask.stabH = h;
    mask.stabWarm = 2;
    motion.revealWarm = 2;
    if (!ok) {
      mask.stabInput.Release();  // tried again next frame
      return;
    }
    // A fading pixel takes its colour from the previous frame: start from
    // transparent black, not from whatever new storage holds.
    ClearTarget(mask.stabInput.targets[0]);
    ClearTarget(mask.stabInput.targets[1]);
  }

  // Later passes read the copy only inside the picture (maxUV), linearly
  // filtered: the picture's texels and one more on each far side are drawn,
  // not the rest of a host texture that is larger than the picture.
  const int drawW = PictureSpan(w, f.maxUV[0]);
  const int drawH = PictureSpan(h, f.maxUV[1]);
  // When the copy has the input texture's size and the picture ends on a
  // texel boundary, every read is a texel centre and texels are fetched.
  const float picW = f.maxUV[0] * static_cast<float>(w), picH = f.maxUV[1] * static_cast<float>(h);
  const bool fetch = w == f.inputHardwareW && h == f.inputHardwareH && picW >= 1.0f &&
                     picH >= 1.0f && picW == std::floor(picW) && picH == std::floor(picH) &&
                     mask.stabFetchProgram.Ready();
  Program& program = fetch ? mask.stabFetchProgram : mask.stabProgram;
  DrawPass(f, mask.stabInput.Next(), program, FullScreenQuad(),
           {{"inputTexture", f.hostInputTex}, {"prevTex", mask.stabInput.Current().texture}}, [&] {
             program.SetFloat("amin", 1.0f - StabHold(edgeSmooth, frameDt));
             program.SetFloat("warm", mask.stabWarm < 1 ? 1.0f : 0.0f);
             program.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
             program.SetVec2("uvScale", drawW == w ? 1.0f : float(drawW) / float(w),
                             drawH == h ? 1.0f : float(drawH) / float(h));
             if (fetch) program.SetIVec2("pictureLast", int(picW) - 1, int(picH) - 1);
             glViewport(0, 0, drawW, drawH);
           });
  mask.stabInput.Flip();
  if (mask.stabWarm > 0) --mask.stabWarm;
  f.inputTex = mask.stabInput.Current().texture;

  if (revealOn) MotionRevealPass(f);
}

void FXBase::MaskFieldPasses(const FrameValues& f, float maskMode, float lumaKey) {
  const float texelX = 1.0f / 480.0f;
  const float texelY = 1.0f / static_cast<float>(f.fieldH);

  DrawPass(f, mask.maskFieldRaw, mask.maskFieldProgram, FullScreenQuad(),
           {{"inputTexture", f.inputTex}}, [&] {
             mask.maskFieldProgram.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
             mask.maskFieldProgram.SetVec2("fieldTexel", texelX, texelY);
             mask.maskFieldProgram.SetFloat("maskMode", maskMode);
             mask.maskFieldProgram.SetFloat("lumaKey", lumaKey);
           });

  auto blur = [&](const RenderTarget& src, const RenderTarget& dst, float dx, float dy,
                  float passIndex) {
    DrawPass(f, dst, mask.blurProgram, FullScreenQuad(), {{"src", src.texture}}, [&] {
      mask.blurProgram.SetVec2("dir", dx, dy);
      mask.blurProgram.SetFloat("passIndex", passIndex);
    });
  };
  blur(mask.maskFieldRaw, mask.maskFieldTemp, texelX, 0.0f, 0.0f);
  blur(mask.maskFieldTemp, mask.maskFieldRaw, 0.0f, texelY, 1.0f);

  const float edgeSmooth = Params().ValueOr("Edge_Smooth", 0.8f);
  const float amin = edgeSmooth > 0.001f ? 1.0f - StabHold(edgeSmooth, frameDt) : 1.0f;
  DrawPass(f, mask.maskField.Next(), mask.fieldStabProgram, FullScreenQuad(),
           {{"curTex", mask.maskFieldRaw.texture}, {"prevTex", mask.maskField.Current().texture}},
           [&] {
             mask.fieldStabProgram.SetFloat("amin", amin);
             mask.fieldStabProgram.SetFloat("warm", mask.fieldStabWarm < 1 ? 1.0f : 0.0f);
           });
  mask.maskField.Flip();
  if (mask.fieldStabWarm > 0) --mask.fieldStabWarm;
}

void MaskFieldState::Release() {
  maskFieldProgram.Release();
  blurProgram.Release();
  maskFieldRaw.Release();
  maskFieldTemp.Release();
  stabProgram.Release();
  stabFetchProgram.Release();
  fieldStabProgram.Release();
  stabInput.Release();
  maskField.Release();
  stabW = stabH = 0;
  stabActive = false;
  fieldW = fieldH = 0;
}

}  // namespace qel
