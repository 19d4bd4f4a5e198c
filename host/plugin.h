// The host-facing effect object: identity of an instance towards the host,
// its parameters, host values, clock, main program and the hooks the frame
// calls. The framework (FXBase) and effects derive from it.
#pragma once
#include <GL/glew.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/clock.h"
#include "host/ffgl.h"
#include "host/params.h"
#include "host/program.h"
#include "host/quad.h"

namespace qel {

// The host's output as a frame finds it: the viewport (read every frame) and
// what is known of the framebuffers the host bound for drawing and reading.
struct HostOutput {
  GLint viewport[4] = {0, 0, 0, 0};
  GLuint drawFbo = 0, readFbo = 0;
  bool complete = false;  // the draw framebuffer can be drawn into
  // Whether the host's depth test, stencil test and sRGB writes can change
  // what is drawn into the draw framebuffer: it has a depth buffer, a stencil
  // buffer, an sRGB-encoded first draw buffer (unknown, so true, for
  // framebuffer 0). The framework's own targets have none of them.
  bool depthMatters = true, stencilMatters = true, srgbMatters = true;
};

class Plugin {
 public:
  Plugin();
  virtual ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // --- Host requests -------------------------------------------------------
  // Composes and compiles the main program, creates the quad, runs Setup().
  bool GLSetup(const ffgl::ViewportStruct& viewport);
  // Frees the main program and the quad, then runs Cleanup().
  void GLRelease();

  const char* ParamDisplay(uint32_t index);
  bool SetFloatParam(uint32_t index, float value);
  bool SetTextParam(uint32_t index, const char* text);
  float GetFloatParam(uint32_t index) const;
  const char* GetTextParam(uint32_t index) const;
  uint32_t ProcessFrame(const ffgl::ProcessOpenGLStruct* frame);
  bool SetHostTime(double seconds);
  bool SetTempo(float bpm, float barPhase);
  void SetHostIdentity(const char* name, const char* version);
  void SetAudioRate(int rate) { audioRate_ = rate; }
  bool InputStatus(uint32_t index) const { return index < maxInputs_; }
  void Connect() { connected_ = true; }
  void Disconnect() { connected_ = false; }
  bool Connected() const { return connected_; }
  bool Resize(const ffgl::ViewportStruct& viewport);

  ParamList& Params() { return params_; }
  const ParamList& Params() const { return params_; }
  const Param* FindParam(std::string_view name) const { return params_.Find(name); }

  // --- Values every effect program receives ---------------------------------
  void UploadHostValues(Program& program) const;
  void UploadParamValues(Program& program) const;

  // Texts of the effect programs.
  static std::string_view ShaderHeader();
  static std::string_view EffectVertexShader();
  // ShaderHeader + parameter uniforms + `body`.
  std::string ComposeEffectFragment(std::string_view body) const;

  // Host state (read by the frame passes).
  const ffgl::ViewportStruct& Viewport() const { return viewport_; }
  double HostTime() const { return hostTime_; }
  float Bpm() const { return bpm_.load(std::memory_order_relaxed); }
  float Phase() const { return phase_.load(std::memory_order_relaxed); }
  float Time() const { return clock_.time; }
  float DeltaTime() const { return clock_.deltaTime; }
  int Frame() const { return frame_; }
  // The host's output of the frame being drawn (valid inside Render).
  const HostOutput& FrameOutput() const { return output_; }

 protected:
  // --- Hooks ------------------------------------------------------------------
  virtual bool Setup() { return true; }
  virtual void Update() {}
  virtual uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) = 0;
  virtual void Cleanup() {}

  // The fragment text of the main program (after ShaderHeader and the
  // parameter uniforms); set by the framework while the effect is constructed.
  void SetMainFragmentText(std::string text) { mainFragmentText_ = std::move(text); }

  Program& MainProgram() { return mainProgram_; }
  const Quad& FullScreenQuad() const { return quad_; }

  ParamList params_;
  uint32_t minInputs_ = 1;
  uint32_t maxInputs_ = 1;

 private:
  std::string mainFragmentText_;
  Program mainProgram_;
  Quad quad_;

  // Finds the output of this frame: the viewport, and the framebuffer facts
  // learnt for the record's hostFbo at that viewport, learning them again
  // when the pair is new. False when the draw framebuffer is incomplete.
  bool FindFrameOutput(GLuint recordFbo);

  // The last input records found to match their textures (a few, for hosts
  // that alternate input textures): a frame with one of them (handle and
  // sizes) is not checked again.
  static constexpr int kCheckedInputs = 4;
  ffgl::TextureStruct checkedInputs_[kCheckedInputs] = {};
  int checkedNext_ = 0;
  // Outputs whose bindings matched the record's hostFbo when learnt, by that
  // hostFbo and viewport (a few, for hosts that alternate framebuffers).
  struct KnownOutput {
    GLuint recordFbo = 0;
    HostOutput output;
  };
  static constexpr int kKnownOutputs = 4;
  KnownOutput knownOutputs_[kKnownOutputs];
  int knownCount_ = 0, knownNext_ = 0;
  HostOutput output_;

  ffgl::ViewportStruct viewport_{0, 0, 0, 0};
  double hostTime_ = 0.0;
  std::atomic<float> bpm_{120.0f};    // tempo may arrive from another thread
  std::atomic<float> phase_{0.0f};
  std::string hostName_;
  std::string hostVersion_;
  int audioRate_ = 0;
  ClockState clock_;
  int frame_ = 0;
  int64_t startClock_ = 0;
  bool connected_ = false;
};

// Whether `p` can be the address of a host record with that alignment: not
// one of the small integers some hosts pass instead of a pointer nor the
// failure word 0xFFFFFFFF, aligned, and on x86-64 a user-space address. A record at an unmapped address that
// passes these cannot be told apart and is the host's own fault.
bool PlausiblePointer(const void* p, size_t alignment);

// True when the frame record names an input picture with sane numbers: the
// record and its texture list are plausible pointers, the handle is not 0,
// the picture is not empty and fits in the declared hardware size. No GL call.
bool HasInputTexture(const ffgl::ProcessOpenGLStruct* frame);

// True when the input texture really is what the record says: a live 2D
// texture whose level 0 is at least the declared hardware size (so the
// declared size is also within the context's maximum texture size). Leaves
// no binding changed and no GL error pending; errors the host left pending
// are dropped.
bool InputTextureMatchesRecord(const ffgl::TextureStruct& input);

}  // namespace qel
