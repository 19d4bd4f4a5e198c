// Headless EGL context on Mesa's surfaceless platform (no window, no GPU needed).
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glew.h>

#include "gl_context.h"

namespace hostkit {
namespace {

EGLDisplay gDisplay = EGL_NO_DISPLAY;  // initialised by this module
int gLiveContexts = 0;

class EglContext final : public GlContext {
 public:
  EglContext(EGLDisplay d, EGLContext c) : display_(d), context_(c) { ++gLiveContexts; }
  ~EglContext() override {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
    --gLiveContexts;
    // The display is left initialised: other contexts of the process may share it.
  }
  bool MakeCurrent() override {
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
  }
  void ReleaseCurrent() override {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  std::string Describe() const override {
    const GLubyte* r = glGetString(GL_RENDERER);
    const GLubyte* v = glGetString(GL_VERSION);
    return std::string(r ? reinterpret_cast<const char*>(r) : "?") + " / " +
           (v ? reinterpret_cast<const char*>(v) : "?");
  }

 private:
  EGLDisplay display_;
  EGLContext context_;
};

EGLDisplay SurfacelessDisplay(std::string* error) {
  EGLDisplay& display = gDisplay;
  if (display != EGL_NO_DISPLAY) return display;
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) {
    *error = "eglGetPlatformDisplayEXT is not available";
    return EGL_NO_DISPLAY;
  }
  EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (d == EGL_NO_DISPLAY) {
    *error = "no surfaceless EGL display";
    return EGL_NO_DISPLAY;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(d, &major, &minor)) {
    *error = "eglInitialize failed";
    return EGL_NO_DISPLAY;
  }
  display = d;
  return display;
}

// Under AddressSanitizer the display is not terminated: terminating it
// unloads the driver, whose memory then looks leaked to LeakSanitizer (the
// driver's globals that point at it are gone). The sanitised runs use
// llvmpipe, whose threads have no work left by then.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kTerminateDisplay = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kTerminateDisplay = false;
#else
constexpr bool kTerminateDisplay = true;
#endif
#else
constexpr bool kTerminateDisplay = true;
#endif

}  // namespace

void ReleaseHeadlessDisplay() {
  if (gDisplay == EGL_NO_DISPLAY || gLiveContexts > 0) return;
  eglMakeCurrent(gDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (!kTerminateDisplay) return;
  eglTerminate(gDisplay);
  eglReleaseThread();
  gDisplay = EGL_NO_DISPLAY;
}

std::unique_ptr<GlContext> CreateHeadlessContext(std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  EGLDisplay display = SurfacelessDisplay(error);
  if (display == EGL_NO_DISPLAY) return nullptr;
  if (!eglBindAPI(EGL_OPENGL_API)) {
    *error = "eglBindAPI(EGL_OPENGL_API) failed";
    return nullptr;
  }
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4,
                            EGL_CONTEXT_MINOR_VERSION, 1,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                            EGL_NONE};
  EGLContext ctx = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
  if (ctx == EGL_NO_CONTEXT) {
    *error = "eglCreateContext for OpenGL 4.1 core failed";
    return nullptr;
  }
  auto context = std::make_unique<EglContext>(display, ctx);
  if (!context->MakeCurrent()) {
    *error = "eglMakeCurrent failed";
    return nullptr;
  }
  glewExperimental = GL_TRUE;
  GLenum r = glewInit();
  // Debian's GLEW is built for GLX: under EGL it loads the core entry points
  // and then reports that it found no GLX display.
  if (r != GLEW_OK && !(r == 4 && GLEW_VERSION_4_1)) {
    *error = "glewInit failed: " + std::to_string(r);
    return nullptr;
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  return context;
}

}  // namespace hostkit
