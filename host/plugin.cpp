#include "host/plugin.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "host_text.h"
#include "platform/platform.h"

namespace qel {

Plugin::Plugin() : startClock_(platform::WallClockNanoseconds()) {}

Plugin::~Plugin() = default;

std::string_view Plugin::ShaderHeader() { return embedded::shader_header; }
std::string_view Plugin::EffectVertexShader() { return embedded::effect_vertex; }

std::string Plugin::ComposeEffectFragment(std::string_view body) const {
  std::string s(ShaderHeader());
  s += ParamUniformDeclarations(params_);
  s += body;
  return s;
}

bool Plugin::GLSetup(const ffgl::ViewportStruct& viewport) {
  const std::string fragment = ComposeEffectFragment(mainFragmentText_);
  if (!mainProgram_.Compile(EffectVertexShader(), fragment) || !quad_.Create() || !Setup()) {
    GLRelease();
    return false;
  }
  viewport_ = viewport;
  return true;
}

void Plugin::GLRelease() {
  mainProgram_.Release();
  quad_.Release();
  Cleanup();
}

const char* Plugin::ParamDisplay(uint32_t index) {
  // One buffer for all instances, as hosts copy the text right away.
  static char display[16];
  if (!params_.Has(index) || params_[index].IsText()) return nullptr;
  std::snprintf(display, sizeof(display), "%f", static_cast<double>(params_[index].value));
  return display;
}

bool Plugin::SetFloatParam(uint32_t index, float value) { return params_.SetFloat(index, value); }

bool Plugin::SetTextParam(uint32_t index, const char* text) {
  if (!params_.Has(index) || !params_[index].IsText()) return false;
  params_[index].text = text ? text : "";
  return true;
}

float Plugin::GetFloatParam(uint32_t index) const {
  return params_.Has(index) ? params_[index].value : 0.0f;
}

const char* Plugin::GetTextParam(uint32_t index) const {
  if (!params_.Has(index) || !params_[index].IsText()) return nullptr;
  return params_[index].text.c_str();
}

bool Plugin::SetHostTime(double seconds) {
  // A clock that is not a number would poison every later time step.
  if (!std::isfinite(seconds)) return false;
  hostTime_ = seconds;
  return true;
}

bool Plugin::SetTempo(float bpm, float barPhase) {
  if (!std::isfinite(bpm) || !std::isfinite(barPhase)) return false;
  bpm_.store(bpm, std::memory_order_relaxed);
  phase_.store(barPhase, std::memory_order_relaxed);
  return true;
}

void Plugin::SetHostIdentity(const char* name, const char* version) {
  hostName_ = name ? name : "";
  hostVersion_ = version ? version : "";
}

bool Plugin::Resize(const ffgl::ViewportStruct& viewport) {
  if (viewport.width == 0 || viewport.height == 0) return false;
  viewport_ = viewport;
  return true;
}

bool PlausiblePointer(const void* p, size_t alignment) {
  const auto address = reinterpret_cast<uintptr_t>(p);
  // The failure word zero-extended: a result handed back as a pointer.
  if (address < 65536 || address == ffgl::kFail || address % alignment != 0) return false;
#if defined(__x86_64__) || defined(_M_X64)
  if (address >= (uintptr_t{1} << 47)) return false;  // kernel or non-canonical
#endif
  return true;
}

bool HasInputTexture(const ffgl::ProcessOpenGLStruct* frame) {
  if (!PlausiblePointer(frame, alignof(ffgl::ProcessOpenGLStruct)) ||
      frame->numInputTextures == 0 ||
      !PlausiblePointer(frame->inputTextures, alignof(ffgl::TextureStruct*)))
    return false;
  const ffgl::TextureStruct* t = frame->inputTextures[0];
  if (!PlausiblePointer(t, alignof(ffgl::TextureStruct))) return false;
  // Sizes are unsigned in the record and become ints in GL calls.
  constexpr uint32_t kLargest = 1u << 30;
  return t->handle != 0 && t->width > 0 && t->height > 0 && t->width <= t->hardwareWidth &&
         t->height <= t->hardwareHeight && t->hardwareWidth <= kLargest &&
         t->hardwareHeight <= kLargest;
}

bool InputTextureMatchesRecord(const ffgl::TextureStruct& input) {
  // A deleted or never created name is not a texture; asking makes no error.
  if (glIsTexture(input.handle) != GL_TRUE) return false;
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, input.handle);
  // A texture of another kind (3D, array, multisample, ...) cannot be bound
  // here: the bind fails and changes nothing.
  if (glGetError() != GL_NO_ERROR) return false;
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return static_cast<int64_t>(w) >= input.hardwareWidth &&
         static_cast<int64_t>(h) >= input.hardwareHeight;
}

namespace {

bool SameRecord(const ffgl::TextureStruct& a, const ffgl::TextureStruct& b) {
  return a.handle == b.handle && a.width == b.width && a.height == b.height &&
         a.hardwareWidth == b.hardwareWidth && a.hardwareHeight == b.hardwareHeight;
}

GLint AttachmentType(GLenum attachment) {
  GLint type = GL_NONE;
  glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment,
                                        GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
  return type;
}

// The bindings and, for a complete framebuffer object, what it holds. Asks
// only what a complete framebuffer answers without an error.
HostOutput LearnOutput(const GLint viewport[4]) {
  HostOutput o;
  for (int k = 0; k < 4; ++k) o.viewport[k] = viewport[k];
  GLint draw = 0, read = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  o.drawFbo = static_cast<GLuint>(draw);
  o.readFbo = static_cast<GLuint>(read);
  o.complete = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (!o.complete || o.drawFbo == 0) return o;
  o.depthMatters = AttachmentType(GL_DEPTH_ATTACHMENT) != GL_NONE;
  o.stencilMatters = AttachmentType(GL_STENCIL_ATTACHMENT) != GL_NONE;
  GLint buffer = GL_NONE;
  glGetIntegerv(GL_DRAW_BUFFER0, &buffer);
  o.srgbMatters = false;
  if (buffer >= GL_COLOR_ATTACHMENT0 && buffer <= GL_COLOR_ATTACHMENT15 &&
      AttachmentType(static_cast<GLenum>(buffer)) != GL_NONE) {
    GLint encoding = GL_LINEAR;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, static_cast<GLenum>(buffer),
                                          GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    o.srgbMatters = encoding == GL_SRGB;
  }
  return o;
}

}  // namespace

bool Plugin::FindFrameOutput(GLuint recordFbo) {
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  for (int i = 0; i < knownCount_; ++i) {
    const KnownOutput& k = knownOutputs_[i];
    if (k.recordFbo == recordFbo && std::equal(viewport, viewport + 4, k.output.viewport)) {
      output_ = k.output;
      return true;
    }
  }
  // The record's framebuffer is trusted once the bindings were seen to be it
  // (draw and read), for as long as the host names it at this viewport. A
  // record that names another framebuffer than the bound one (hosts retry
  // with 0) is not: then the bindings are read every frame. An incomplete
  // framebuffer is looked at again next time, as the host may complete it.
  output_ = LearnOutput(viewport);
  if (output_.complete && output_.drawFbo == recordFbo && output_.readFbo == recordFbo) {
    knownOutputs_[knownNext_] = KnownOutput{recordFbo, output_};
    knownNext_ = (knownNext_ + 1) % kKnownOutputs;
    knownCount_ = std::min(knownCount_ + 1, kKnownOutputs);
  }
  return output_.complete;
}

uint32_t Plugin::ProcessFrame(const ffgl::ProcessOpenGLStruct* frame) {
  // A frame the effect cannot draw changes nothing, not even the clock: no
  // input, an input record the texture does not match, no program, or a
  // framebuffer that cannot be drawn into (framebuffer 0 of a context
  // without a window). The texture is looked at when the record names
  // another texture or other sizes than the last ones that matched, not in
  // every frame: each question to GL waits for a driver that runs on a
  // thread of its own.
  if (!HasInputTexture(frame) || !mainProgram_.Ready()) return ffgl::kFail;
  const ffgl::TextureStruct& input = *frame->inputTextures[0];
  const bool known = std::any_of(std::begin(checkedInputs_), std::end(checkedInputs_),
                                 [&](const ffgl::TextureStruct& r) { return SameRecord(r, input); });
  if (!known) {
    if (!InputTextureMatchesRecord(input)) return ffgl::kFail;
    checkedInputs_[checkedNext_] = input;
    checkedNext_ = (checkedNext_ + 1) % kCheckedInputs;
  }
  if (!FindFrameOutput(frame->hostFbo)) return ffgl::kFail;
  if (!connected_) Connect();

  frame_ += 1;
  if (DemoClockEnabled()) {
    StepDemoClock(clock_, hostTime_);
  } else {
    StepWallClock(clock_, platform::WallClockNanoseconds(), startClock_);
  }

  glUseProgram(mainProgram_.Handle());
  UploadHostValues(mainProgram_);
  UploadParamValues(mainProgram_);
  Update();
  uint32_t result = ffgl::kFail;
  try {
    result = Render(*frame);
  } catch (...) {
    glUseProgram(0);
    throw;
  }
  glUseProgram(0);
  return result;
}

void Plugin::UploadHostValues(Program& program) const {
  program.SetFloat("time", clock_.time);
  program.SetFloat("deltaTime", clock_.deltaTime);
  program.SetInt("frame", frame_);
  program.SetVec2("resolution", static_cast<float>(viewport_.width),
                  static_cast<float>(viewport_.height));
  program.SetFloat("bpm", Bpm());
  program.SetFloat("phase", Phase());
}

void Plugin::UploadParamValues(Program& program) const {
  const auto& all = params_.All();
  const size_t n = all.size();
  auto single = [&program](const Param& p) {
    if (p.type == 0 || p.type == 1) {
      program.SetInt(p.name, p.value != 0.0f ? 1 : 0);
    } else if (p.type != 12) {
      program.SetFloat(p.name, p.value);
    }
  };
  for (size_t i = 0; i < n;) {
    if (i + 2 < n && all[i].type == 2 && all[i + 1].type == 3 && all[i + 2].type == 4) {
      program.SetVec3(all[i].name, all[i].value, all[i + 1].value, all[i + 2].value);
      single(all[i + 2]);
      i += 3;
    } else if (i + 3 < n && all[i].type == 200 && all[i + 1].type == 201 &&
               all[i + 2].type == 202 && all[i + 3].type == 203) {
      float r, g, b;
      HsvToRgb(all[i].value, all[i + 1].value, all[i + 2].value, &r, &g, &b);
      program.SetVec4(all[i].name, r, g, b, all[i + 3].value);
      single(all[i + 3]);
      i += 4;
    } else {
      single(all[i]);
      i += 1;
    }
  }
}

}  // namespace qel
