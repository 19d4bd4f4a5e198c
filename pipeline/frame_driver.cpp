// The per-frame driver: runs the framework's passes in their fixed order.
#include <cmath>

#include "framework/fx_base.h"

namespace qel {
namespace {

// For example, 1.6 becomes index 2.
int RoundedIndex(float v) { return static_cast<int>(std::lround(v)); }

}  // namespace

uint32_t FXBase::Render(const ffgl::ProcessOpenGLStruct& frame) {
  // The frame fails without an input texture or when the analysis targets cannot be made.
  if (!HasInputTexture(&frame)) return ffgl::kFail;
  const ffgl::TextureStruct& input = *frame.inputTextures[0];
  const HostOutput& out = FrameOutput();
  ScopedPassState passState(out);

  FrameValues f;
  // The analysis fields are always 480 wide; only their height follows the viewport.
  f.fieldH = FieldHeight(static_cast<int>(Viewport().width), static_cast<int>(Viewport().height));
  if (!EnsureFieldTargets(480, f.fieldH)) return ffgl::kFail;

  float maskMode = Params().ValueOr("Mask_Source", 0.0f);
  // With Scope below 0.5, mask mode 2 is used whatever Mask_Source says.
  if (Params().ValueOr("Scope", 0.0f) < 0.5f) maskMode = 2.0f;
  const float lumaKey = Params().ValueOr("Luma_Key", 0.12f);

  // The host viewport and framebuffers are recorded so every pass can put them back.
  for (int k = 0; k < 4; ++k) f.hostViewport[k] = out.viewport[k];
  f.hostDrawFbo = out.drawFbo;
  f.hostReadFbo = out.readFbo;
  PerfFrameBegin();

  const int hostW = f.hostViewport[2], hostH = f.hostViewport[3];
  f.renderScale = ComputeRenderScale(hostW, hostH);
  f.renderW = RenderSide(hostW, f.renderScale);
  f.renderH = RenderSide(hostH, f.renderScale);
  // PrePassSize compares this unfloored height with 720.
  f.renderHUnfloored = RenderSideUnfloored(hostH, f.renderScale);
  f.bigOutput = IsBigOutput(genericInertia, f.renderW, f.renderH);
  // inputTex may later stand for a stabilised copy; hostInputTex keeps the host's handle, and the
  // main pass compares the two.
  f.hostInputTex = f.inputTex = input.handle;
  f.inputHardwareW = static_cast<int>(input.hardwareWidth);
  f.inputHardwareH = static_cast<int>(input.hardwareHeight);
  // The fraction of the hardware texture that holds the picture. For example, 1280 x 720 in 2048 x
  // 1024 gives 0.625 x 0.703.
  f.maxUV[0] = static_cast<float>(input.width) / static_cast<float>(input.hardwareWidth);
  f.maxUV[1] = static_cast<float>(input.height) / static_cast<float>(input.hardwareHeight);

  MarkPass(0);  // "stab"
  StabilisationStep(f);
  MarkPass(1);  // "fields"
  MaskFieldPasses(f, maskMode, lumaKey);
  if (motionEnabled) MotionFieldPass(f);
  UpdateFrameDt();
  const float inertia = Params().ValueOr("Inertia", 1.0f);
  PhysicsPasses(f, inertia);
  // The low-pass runs only where the main pass binds inertiaField: big outputs with inertia on.
  if (f.bigOutput && inertia > 0.0f && phys.inertiaField.Exists()) InertiaLowPass(f);
  // The analysis passes drew at field size; the host viewport is back before AfterAnalysis and the
  // effect passes.
  glViewport(f.hostViewport[0], f.hostViewport[1], hostW, hostH);
  AfterAnalysis();

  MarkPass(2);  // "hist"
  if (echo.echoFrames > 0) EchoCapture(f);
  MarkPass(3);  // "pre"
  if (pre.prePassEnabled) PrePass(f);
  MarkPass(4);  // "state"
  if (state.statePassEnabled) StatePass(f);

  MarkPass(5);  // "main"
  // Blit runs only for Scaled and the debris passes only for DebrisCanvas, matching where MainPass
  // drew.
  const MainTarget target = ChooseMainTarget(f);
  MainPass(f, target);
  MarkPass(6);  // "blit"
  if (target == MainTarget::Scaled) Blit(f);
  MarkPass(7);  // "debris"
  if (target == MainTarget::DebrisCanvas) DebrisPasses(f);

  glViewport(f.hostViewport[0], f.hostViewport[1], hostW, hostH);
  ReportPassTimes();
  PerfFrameEnd(hostW, hostH, f.renderScale);
  return ffgl::kSuccess;
}

float FXBase::ComputeRenderScale(int w, int h) const {
  return RenderScaleFor(RoundedIndex(Params().ValueOr("Render_Scale", 0.0f)), w, h);
}

void FXBase::UpdateFrameDt() { frameDt = StepFrameDt(prevHostTime, HostTime()); }

bool FXBase::EnsureFieldTargets(int w, int h) {
  // Every target the analysis needs must exist; one that failed to allocate
  // on an earlier frame is tried again.
  const bool complete =
      mask.maskFieldRaw.Exists() && mask.maskFieldTemp.Exists() && mask.maskField.BothExist() &&
      (!motionEnabled || motion.motionField.BothExist()) && phys.physField.BothExist() &&
      phys.physVelField.BothExist() && phys.solve.Exists() && phys.grad.Exists() &&
      (!genericInertia || phys.inertiaField.Exists());
  // Same size and every target present: nothing to do.
  if (w == mask.fieldW && h == mask.fieldH && complete) return true;

  // Any failure fails this frame; a later frame finds the set incomplete and tries again.
  if (!mask.maskFieldRaw.Reallocate(w, h, GL_RGBA16F)) return false;
  if (!mask.maskFieldTemp.Reallocate(w, h, GL_RGBA16F)) return false;
  if (!mask.maskField.targets[0].Reallocate(w, h, GL_RGBA16F)) return false;
  if (!mask.maskField.targets[1].Reallocate(w, h, GL_RGBA16F)) return false;
  mask.fieldW = w;
  mask.fieldH = h;
  mask.fieldStabWarm = 2;

  if (motionEnabled) {
    for (RenderTarget& t : motion.motionField.targets) {
      if (!t.Reallocate(w, h, GL_RGBA16F)) return false;
      ClearTarget(t);
    }
    motion.motionWarm = 2;
  }
  // Both written before every read.
  if (!phys.solve.Reallocate(w, h, GL_RGBA32F)) return false;
  // grad is kGradMargin larger on each side; for example, a margin m gives a field 480 wide a grad
  // 480 + 2m wide.
  const int margin = PhysicsState::kGradMargin;
  if (!phys.grad.Reallocate(w + 2 * margin, h + 2 * margin, GL_RGBA32F)) return false;
  for (int k = 0; k < 2; ++k) {
    if (!phys.physField.targets[k].Reallocate(w, h, GL_RGBA16F)) return false;
    if (!phys.physVelField.targets[k].Reallocate(w, h, GL_RGBA16F)) return false;
    // Made once, on the first pass of the loop, and only when generic inertia is on.
    if (k == 0 && genericInertia) {
      if (!phys.inertiaField.Reallocate(w, h, GL_RGBA16F)) return false;
      ClearTarget(phys.inertiaField);  // read on big outputs before the low-pass first runs
    }
    ClearTarget(phys.physField.targets[k]);
    ClearTarget(phys.physVelField.targets[k]);
  }
  phys.physWarm = 2;
  // -1 means no previous time for the next UpdateFrameDt.
  prevHostTime = -1.0;
  return true;
}

}  // namespace qel
