#include "obs_filter.h"

#include <graphics/vec4.h>

#include <algorithm>
#include <cmath>

#include "hostkit/gl_handover.h"
#include "obs_params.h"

namespace qelobs {
namespace {

// libobs binds textures and samplers on units 0..7 (GS_MAX_TEXTURES).
constexpr int kObsTextureUnits = 8;

GLuint GlName(gs_texture_t* texture) {
  const auto* name = static_cast<const GLuint*>(gs_texture_get_obj(texture));
  return name ? *name : 0;
}

// GLEW's entry points for the module's own GL calls, once per process.
bool GlReady() {
  static const bool ready = [] {
    glewExperimental = GL_TRUE;
    const GLenum r = glewInit();
    // Debian's GLEW is built for GLX: under EGL it loads the entry points and
    // then reports that it found no GLX display.
    const bool loaded = r == GLEW_OK || (r == 4 && GLEW_VERSION_4_1);
    if (!loaded)
      blog(LOG_ERROR, "[qel-vantrel] OpenGL 4.1 entry points could not be loaded (GLEW %u)", r);
    else if (!glCopyImageSubData)
      blog(LOG_ERROR, "[qel-vantrel] the GL driver has no glCopyImageSubData (GL 4.3 or ARB_copy_image)");
    return loaded && glCopyImageSubData;
  }();
  return ready;
}

}  // namespace

Filter::Filter(const FilterKind& kind, obs_source_t* source) : kind_(kind), source_(source) {
  pending_.values.resize(kind.params.size());
  for (size_t i = 0; i < kind.params.size(); ++i) pending_.values[i] = kind.params[i].defaultValue;
  sent_ = pending_.values;
}

void Filter::Update(obs_data_t* settings) {
  std::vector<float> values(kind_.params.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const hostkit::ParamInfo& p = kind_.params[i];
    values[i] = p.type == ffgl::kTypeEvent ? 0.0f : (Shown(p) ? PluginValue(settings, p) : p.defaultValue);
  }
  const double bpm = obs_data_get_double(settings, "BPM");
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.values = std::move(values);
  if (std::isfinite(bpm) && bpm >= 1.0 && bpm <= 1000.0) pending_.bpm = bpm;
  pending_.mask = kind_.matte && obs_data_get_int(settings, "Mask") == 1;
}

void Filter::Press(uint32_t param) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.events.push_back(param);
}

void Filter::Tick(float seconds) {
  // A tick is one frame of OBS's video clock, or several when OBS dropped
  // frames. The clock counts whole frame intervals in nanoseconds, so frame
  // times are exact (n / fps) rather than sums of rounded tick lengths.
  if (started_ && std::isfinite(seconds) && seconds > 0) {
    const uint64_t interval = obs_get_frame_interval_ns();
    if (interval > 0) {
      const double frames = std::max(1.0, std::round(double(seconds) * 1e9 / double(interval)));
      clockNs_ += uint64_t(frames) * interval;
    } else {
      clockNs_ += uint64_t(double(seconds) * 1e9);
    }
    clock_ = double(clockNs_) / 1e9;
  }
  ++tick_;
}

void Filter::Render() {
  obs_source_t* target = obs_filter_get_target(source_);
  obs_source_t* parent = obs_filter_get_parent(source_);
  const uint32_t width = target ? obs_source_get_base_width(target) : 0;
  const uint32_t height = target ? obs_source_get_base_height(target) : 0;
  if (!parent || width == 0 || height == 0 || failed_) {
    obs_source_skip_video_filter(source_);
    return;
  }
  if (drawnTick_ == tick_ && width == width_ && height == height_) {
    DrawResult();
    return;
  }
  if (!Prepare(width, height)) {
    obs_source_skip_video_filter(source_);
    return;
  }
  if (!RenderInput()) return;
  PendingSettings settings;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    settings = pending_;
    pending_.events.clear();
  }
  drawn_ = DrawPlugin(settings);
  drawnTick_ = tick_;
  drawnClock_ = clock_;
  started_ = true;
  DrawResult();
}

bool Filter::Prepare(uint32_t width, uint32_t height) {
  if (width == width_ && height == height_ && instance_) return true;
  if (!GlReady()) return failed_ = true, false;
  const bool resize = instance_ != nullptr;
  // Textures at the new size; the instances keep their state (code 23).
  if (output_) gs_texture_destroy(output_);
  output_ = gs_texture_create(width, height, GS_RGBA_UNORM, 1, nullptr, GS_RENDER_TARGET);
  if (!texrender_) texrender_ = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
  if (!output_ || !texrender_) {
    blog(LOG_ERROR, "[qel-vantrel] %s: no textures of %ux%u", kind_.name.c_str(), width, height);
    return failed_ = true, false;
  }
  width_ = width;
  height_ = height;
  drawnTick_ = UINT64_MAX;

  hostkit::PluginGlScope scope(kObsTextureUnits);
  // A sized RGBA8 texture of the module's own: OBS makes its 8-bit linear
  // textures with an unsized format, which glCopyImageSubData does not take.
  if (!input_) glGenTextures(1, &input_);
  glBindTexture(GL_TEXTURE_2D, input_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  if (!outputFbo_) glGenFramebuffers(1, &outputFbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, outputFbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, GlName(output_), 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    blog(LOG_ERROR, "[qel-vantrel] %s: the output framebuffer is incomplete", kind_.name.c_str());
    return failed_ = true, false;
  }
  glViewport(0, 0, GLsizei(width), GLsizei(height));
  const ffgl::ViewportStruct vp{0, 0, width, height};
  const hostkit::Plugin& plugin = *kind_.plugin;
  if (resize) {
    plugin.Resize(instance_, vp);
    if (matte_) {
      matteTarget_.Destroy();
      if (matteTarget_.Create(int(width), int(height))) {
        kind_.matte->plugin->Resize(matte_, vp);
      } else {
        kind_.matte->plugin->Deinstantiate(matte_);
        matte_ = nullptr;
        matteFailed_ = true;
      }
    }
    return true;
  }
  instance_ = plugin.Instantiate(vp);
  if (!instance_) {
    blog(LOG_ERROR, "[qel-vantrel] %s: the plugin could not be instantiated", kind_.name.c_str());
    return failed_ = true, false;
  }
  plugin.SetHostInfo(instance_, "OBS Studio", obs_get_version_string());
  for (size_t i = 0; i < sent_.size(); ++i) sent_[i] = plugin.GetParameter(instance_, uint32_t(i));
  return true;
}

bool Filter::RenderInput() {
  if (!obs_source_process_filter_begin(source_, GS_RGBA, OBS_ALLOW_DIRECT_RENDERING)) return false;
  gs_texrender_reset(texrender_);
  if (!gs_texrender_begin(texrender_, width_, height_)) {
    obs_source_process_filter_end(source_, obs_get_base_effect(OBS_EFFECT_DEFAULT), width_, height_);
    return false;
  }
  vec4 clear;
  vec4_zero(&clear);
  gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
  // Upside down: OBS's top row lands in GL's top row, as FFGL pictures are stored.
  gs_ortho(0.0f, float(width_), float(height_), 0.0f, -100.0f, 100.0f);
  gs_blend_state_push();
  gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
  obs_source_process_filter_end(source_, obs_get_base_effect(OBS_EFFECT_DEFAULT), width_, height_);
  gs_blend_state_pop();
  gs_texrender_end(texrender_);
  // The bytes as they are into the plugin's RGBA8 input: sampling the sRGB
  // texture would decode them on some drivers whatever the decode setting.
  const GLuint source = GlName(gs_texrender_get_texture(texrender_));
  if (!source) return false;
  glCopyImageSubData(source, GL_TEXTURE_2D, 0, 0, 0, 0, input_, GL_TEXTURE_2D, 0, 0, 0, 0,
                     GLsizei(width_), GLsizei(height_), 1);
  return true;
}

bool Filter::DrawPlugin(const PendingSettings& settings) {
  const hostkit::Plugin& plugin = *kind_.plugin;
  hostkit::PluginGlScope scope(kObsTextureUnits);
  for (size_t i = 0; i < sent_.size() && i < settings.values.size(); ++i) {
    if (kind_.params[i].type == ffgl::kTypeEvent || settings.values[i] == sent_[i]) continue;
    plugin.SetParameter(instance_, uint32_t(i), settings.values[i]);
    sent_[i] = settings.values[i];
  }
  // An event is pressed for one frame and released on the next, as a host's button.
  for (uint32_t e : releasing_) plugin.SetParameter(instance_, e, 0.0f);
  releasing_.clear();
  for (uint32_t e : settings.events) {
    if (e >= kind_.params.size()) continue;
    plugin.SetParameter(instance_, e, 1.0f);
    releasing_.push_back(e);
  }

  GLuint input = input_;
  if (settings.mask) {
    if (const GLuint person = RunMatte(clock_, settings.bpm)) input = person;
  }
  plugin.SetTime(instance_, clock_);
  plugin.SetTempo(instance_, float(settings.bpm), hostkit::BarPhase(clock_, settings.bpm));
  glBindFramebuffer(GL_FRAMEBUFFER, outputFbo_);
  glViewport(0, 0, GLsizei(width_), GLsizei(height_));
  const GLfloat clear[4] = {0, 0, 0, 0};
  glClearBufferfv(GL_COLOR, 0, clear);
  ffgl::TextureStruct record{width_, height_, width_, height_, input};
  ffgl::TextureStruct* inputs[1] = {&record};
  const ffgl::ProcessOpenGLStruct frame{1, inputs, outputFbo_};
  return plugin.ProcessFrame(instance_, frame) == ffgl::kSuccess;
}

// The matte plugin on the input into matteTarget_, its instance made at first
// need; 0 when it could not be made or did not draw (the effect then takes the
// input as it is).
GLuint Filter::RunMatte(double seconds, double bpm) {
  if (matteFailed_ || !kind_.matte) return 0;
  const hostkit::Plugin& matte = *kind_.matte->plugin;
  const ffgl::ViewportStruct vp{0, 0, width_, height_};
  if (!matte_) {
    if (!matteTarget_.Create(int(width_), int(height_))) {
      matteTarget_.Destroy();
      matteFailed_ = true;
      return 0;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, matteTarget_.Framebuffer());
    glViewport(0, 0, GLsizei(width_), GLsizei(height_));
    matte_ = matte.Instantiate(vp);
    if (!matte_) {
      blog(LOG_ERROR, "[qel-vantrel] %s: the matte could not be instantiated", kind_.name.c_str());
      matteFailed_ = true;
      return 0;
    }
    matte.SetHostInfo(matte_, "OBS Studio", obs_get_version_string());
  }
  matte.SetTime(matte_, seconds);
  matte.SetTempo(matte_, float(bpm), hostkit::BarPhase(seconds, bpm));
  glBindFramebuffer(GL_FRAMEBUFFER, matteTarget_.Framebuffer());
  glViewport(0, 0, GLsizei(width_), GLsizei(height_));
  const GLfloat clear[4] = {0, 0, 0, 0};
  glClearBufferfv(GL_COLOR, 0, clear);
  ffgl::TextureStruct record{width_, height_, width_, height_, input_};
  ffgl::TextureStruct* inputs[1] = {&record};
  const ffgl::ProcessOpenGLStruct frame{1, inputs, matteTarget_.Framebuffer()};
  return matte.ProcessFrame(matte_, frame) == ffgl::kSuccess ? matteTarget_.Texture() : 0;
}

void Filter::DrawResult() const {
  // Premultiplied bytes in, straight colour out, as the bytes are (no sRGB
  // encoding on the way), turned back to OBS's top row first. When the plugin
  // did not draw, the input as OBS rendered it (an sRGB texture: decoded and
  // encoded again).
  gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
  gs_eparam_t* image = gs_effect_get_param_by_name(effect, "image");
  gs_texture_t* texture = drawn_ ? output_ : gs_texrender_get_texture(texrender_);
  const bool srgb = gs_framebuffer_srgb_enabled();
  gs_enable_framebuffer_srgb(!drawn_);
  if (drawn_) gs_effect_set_texture(image, texture); else gs_effect_set_texture_srgb(image, texture);
  while (gs_effect_loop(effect, "DrawAlphaDivide")) gs_draw_sprite(texture, GS_FLIP_V, width_, height_);
  gs_enable_framebuffer_srgb(srgb);
}

void Filter::ReleaseGl() {
  if (instance_ || matte_ || outputFbo_ || input_ || matteTarget_.Framebuffer()) {
    hostkit::PluginGlScope scope(kObsTextureUnits);
    if (instance_) kind_.plugin->Deinstantiate(instance_);
    if (matte_) kind_.matte->plugin->Deinstantiate(matte_);
    matteTarget_.Destroy();
    if (outputFbo_) glDeleteFramebuffers(1, &outputFbo_);
    if (input_) glDeleteTextures(1, &input_);
  }
  instance_ = matte_ = nullptr;
  outputFbo_ = input_ = 0;
  if (output_) gs_texture_destroy(output_);
  if (texrender_) gs_texrender_destroy(texrender_);
  output_ = nullptr;
  texrender_ = nullptr;
}

void Filter::Destroy() {
  obs_enter_graphics();
  ReleaseGl();
  obs_leave_graphics();
}

}  // namespace qelobs
