// The effect framework: every effect derives from FXBase, declares its own
// parameters and hands over one fragment shader text; FXBase adds the common
// parameters, composes the shaders and runs the per-frame pass pipeline.
#pragma once
#include <string>
#include <string_view>

#include "diagnostics/perf_log_state.h"
#include "host/plugin.h"
#include "pipeline/frame_values.h"
#include "pipeline/render_target.h"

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
  // --- steps whose passes come with later subsystems; each is a no-op for now
  void MotionRevealPass(const FrameValues&) {}
  void MotionFieldPass(const FrameValues&) {}
  void PhysicsPasses(const FrameValues&, float /*inertia*/) {}
  void InertiaLowPass(const FrameValues&) {}
  void EchoCapture(const FrameValues&) {}
  void PrePass(const FrameValues&) {}
  void StatePass(const FrameValues&) {}
  bool DebrisInit(int /*renderW*/, int /*renderH*/) { return false; }
  void DebrisPasses(const FrameValues&) {}
  void MarkPass(int /*pass*/) {}
  void ReportPassTimes() {}
  void PerfFrameBegin() {}
  void PerfFrameEnd(int /*w*/, int /*h*/, float /*renderScale*/) {}
  // --- main pass and output (pipeline/main_pass.cpp)
  enum class MainTarget { Host, Scaled, DebrisCanvas };
  MainTarget ChooseMainTarget(const FrameValues& f);
  void MainPass(const FrameValues& f, MainTarget target);
  void Blit(const FrameValues& f);
  bool EnsureBlitProgram();

  // Members, in the framework's declaration order. Each pair keeps its own
  // current index (TargetPair::index).
  int autoMaterial = 0;
  bool motionEnabled = false;
  bool statePassEnabled = false;
  bool stabActive = false;
  bool revealActive = false;
  Program blitProgram;
  SharedTarget* scaledTarget = nullptr;
  int scaledW = 0, scaledH = 0;
  PerfLogState perfLog;
  int echoFrames = 0;
  float echoScale = 0.5f;
  float echoInterval = 0.1f;
  RenderTarget echoTargets[4];
  Program echoCaptureProgram;
  int echoWriteIndex = 0, echoW = 0, echoH = 0;
  double lastEchoPush = -1.0;
  double echoPushTime[4] = {0.0, 0.0, 0.0, 0.0};
  bool prePassEnabled = false;
  float preScale = 0.5f;
  double preMaxPixels = 1036800.0;
  int preFixedW = 0, preFixedH = 0;
  std::string preSource;
  Program preProgram;
  RenderTarget preTarget;
  int preW = 0, preH = 0;
  float stateScale = 1.0f;
  int stateIterations = 1;
  std::string stateSource;
  Program stateProgram;
  TargetPair stateTargets;
  int stateW = 0, stateH = 0;
  double lastStateTime = -1.0;
  float stateDt = 1.0f / 60.0f;
  bool motionReveal = false;
  Program motionProgram;
  TargetPair motionField;
  int motionWarm = 0;
  Program physProgram;
  TargetPair physField;
  RenderTarget inertiaField;
  Program inertiaProgram;
  bool genericInertia = false;
  TargetPair physVelField;
  int physWarm = 0;  // physField and physVelField flip together
  double prevHostTime = -1.0;
  bool debrisCompileFailed = false, revealCompileFailed = false, blitCompileFailed = false;
  Program debrisUpdateProgram, debrisDrawProgram;
  SharedTarget* debrisCanvas = nullptr;
  TargetPair debrisState0, debrisState1, debrisState2, debrisState3, debrisAtlas;
  float debrisTime = 0.0f;
  Program debrisAtlasProgram;
  int debrisIndex = 0, debrisW = 0, debrisH = 0;
  float frameDt = 1.0f / 60.0f;
  int debrisFrame = 0;
  Program stabProgram, fieldStabProgram;
  TargetPair stabInput, maskField;
  int stabW = 0, stabH = 0;
  int stabWarm = 2, fieldStabWarm = 2;
  Program revealProgram;
  TargetPair revealField;
  int revealWarm = 2;
  Program maskFieldProgram, blurProgram;
  RenderTarget maskFieldRaw, maskFieldTemp;
  float barCount = 0.0f, lastPhase = 0.0f;
  int fieldW = 0, fieldH = 0;

  std::string mainSource;  // composed main fragment text
};

}  // namespace qel
