// The effect framework: every effect derives from FXBase, declares its own
// parameters and hands over one fragment shader text; FXBase adds the common
// parameters, composes the shaders and runs the per-frame pass pipeline.
#pragma once
#include <string>
#include <string_view>

#include "debris/debris.h"
#include "diagnostics/perf_log_state.h"
#include "host/plugin.h"
#include "pipeline/effect_passes.h"
#include "draw/frame_values.h"
#include "pipeline/main_pass.h"
#include "pipeline/mask_field.h"
#include "pipeline/motion.h"
#include "pipeline/physics.h"
#include "draw/render_target.h"

namespace qel {

class FXBase : public Plugin {
 public:
  FXBase();
  ~FXBase() override;

  // Read-only views for tests and diagnostics.
  int AutoMaterial() const { return autoMaterial; }
  bool MotionEnabled() const { return motionEnabled; }
  bool MotionReveal() const { return motionReveal; }
  bool GenericInertia() const { return genericInertia; }
  const std::string& MainSource() const { return mainSource; }

 protected:
  // Declares the common parameters after the effect's own and composes the
  // effect's shader texts. Called once by the effect's constructor.
  void SetEffectShader(std::string_view shaderSource, int make3D, int autoMaterialRow,
                       int maskDefault);

  // Optional effect passes, switched on by the effect's constructor before
  // it calls SetEffectShader (which composes the pre and state texts).
  // History: `frames` past input frames (0..4) at `scale` of the viewport,
  // one taken every `interval` seconds unless the effect declares "Delay".
  void EnableHistory(int frames, float scale = 0.5f, float interval = 0.1f);
  // Pre pass at `scale` of the render size within `maxPixels`; a fixed size
  // (fixedW > 0) gives exactly fixedW x fixedH in RGBA32F.
  void EnablePre(float scale = 0.5f, double maxPixels = 1036800.0, int fixedW = 0, int fixedH = 0);
  // State pass at `scale` of the viewport, `iterations` passes per frame.
  void EnableState(float scale = 1.0f, int iterations = 1);

  bool Setup() override;
  uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) override;
  void Cleanup() override;

  // Hooks for effects.
  virtual void BeforeMainDraw() {}
  virtual void AfterMainDraw() {}
  virtual void AfterAnalysis() {}

 private:
  friend struct FXBaseTestPeer;  // tests read targets and counters

  // --- frame driver (pipeline/frame_driver.cpp)
  bool EnsureFieldTargets(int w, int h);
  float ComputeRenderScale(int w, int h) const;
  void UpdateFrameDt();
  // --- input stabilisation and mask field (pipeline/mask_field.cpp)
  void StabilisationStep(FrameValues& f);
  void MaskFieldPasses(const FrameValues& f, float maskMode, float lumaKey);
  // --- motion field and motion reveal (pipeline/motion.cpp)
  void MotionRevealPass(const FrameValues& f);
  void MotionFieldPass(const FrameValues& f);
  // --- physics field and inertia (pipeline/physics.cpp)
  void PhysicsPasses(const FrameValues& f, float inertia);
  void InertiaLowPass(const FrameValues& f);
  // --- echo history, pre and state passes (pipeline/effect_passes.cpp)
  void EchoCapture(const FrameValues& f);
  void PrePass(const FrameValues& f);
  void StatePass(const FrameValues& f);
  void ComposeEffectPassSources(std::string_view shaderSource);
  bool SetupEffectPasses();
  void BindEffectPassInputs(Program& program, const FrameValues& f, EffectPassBindings& bound);
  // --- debris (debris/debris.cpp)
  bool DebrisInit(int renderW, int renderH);
  void DebrisPasses(const FrameValues& f);
  // --- diagnostics (diagnostics/)
  void MarkPass(int pass);
  void ReportPassTimes();
  void ForgetPassTimes();  // at Cleanup: this instance no longer times frames
  void PerfFrameBegin();
  void PerfFrameEnd(int w, int h, float renderScale);
  // --- main pass and output (pipeline/main_pass.cpp)
  enum class MainTarget { Host, Scaled, DebrisCanvas };
  MainTarget ChooseMainTarget(const FrameValues& f);
  Program& ChooseMainProgram(const FrameValues& f);
  void MainPass(const FrameValues& f, MainTarget target);
  void Blit(const FrameValues& f);
  bool EnsureBlitProgram();

  // Effect configuration, set by SetEffectShader (and the Enable... calls of
  // the optional passes, which keep theirs in their own state).
  int autoMaterial = 0;         // material row used when Material is "Auto"
  bool motionEnabled = false;   // the motion parameters are declared
  bool motionReveal = false;    // the composed shader has FX_MOTION_REVEAL 1
  bool genericInertia = false;  // the composed shader has FX_GENERIC_INERTIA 1

  // State of each pass family, declared beside its passes.
  MaskFieldState mask;
  MotionState motion;
  PhysicsState phys;
  OutputState output;
  EchoState echo;
  PrePassState pre;
  StatePassState state;
  DebrisState debris;
  PerfLogState perfLog;
  void* timedContext = nullptr;  // GL context of this instance's latest timed frame

  // Frame driver.
  double prevHostTime = -1.0;               // host time of the previous frame step, -1 = none
  float frameDt = 1.0f / 60.0f;             // frame step of the analysis, physics and debris
  float barCount = 0.0f, lastPhase = 0.0f;  // bar clock behind "beatClock"

  std::string mainSource;  // composed main fragment text
};

}  // namespace qel
