// OpenGL 4.1 core context on Windows, made the way a video host makes one: a
// hidden window with a pixel format, a legacy context to reach
// wglCreateContextAttribsARB, then the 4.1 core context itself. GLEW (static)
// loads the entry points. Runs under Wine, where the GL comes from the X
// server's GLX (Mesa's llvmpipe under Xvfb).
#include <windows.h>
// clang-format off
#include <GL/glew.h>
#include <GL/wglew.h>
// clang-format on

#include <string>

#include "gl_context.h"

namespace hostkit {
namespace {

const wchar_t kWindowClass[] = L"QelHostkitGL";

std::string LastErrorText(const char* what) {
  return std::string(what) + " failed (Windows error " + std::to_string(GetLastError()) + ")";
}

class WglContext final : public GlContext {
 public:
  WglContext(HWND window, HDC dc, HGLRC context) : window_(window), dc_(dc), context_(context) {}
  ~WglContext() override {
    if (wglGetCurrentContext() == context_) wglMakeCurrent(nullptr, nullptr);
    if (context_) wglDeleteContext(context_);
    if (dc_) ReleaseDC(window_, dc_);
    if (window_) DestroyWindow(window_);
  }
  bool MakeCurrent() override { return wglMakeCurrent(dc_, context_) == TRUE; }
  void ReleaseCurrent() override { wglMakeCurrent(nullptr, nullptr); }
  std::string Describe() const override {
    const GLubyte* r = glGetString(GL_RENDERER);
    const GLubyte* v = glGetString(GL_VERSION);
    return std::string(r ? reinterpret_cast<const char*>(r) : "?") + " / " +
           (v ? reinterpret_cast<const char*>(v) : "?");
  }

  // The core context, once made; until then the object only owns the window.
  void SetContext(HGLRC context) { context_ = context; }

 private:
  HWND window_;
  HDC dc_;
  HGLRC context_;
};

bool RegisterWindowClass(std::string* error) {
  static const bool registered = [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (!registered) *error = "RegisterClassExW failed";
  return registered;
}

}  // namespace

std::unique_ptr<GlContext> CreateHeadlessContext(std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  if (!RegisterWindowClass(error)) return nullptr;

  // Never shown: WS_VISIBLE is not set and ShowWindow is not called.
  HWND window = CreateWindowExW(0, kWindowClass, L"hostkit",
                                WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 64,
                                64, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) {
    *error = LastErrorText("CreateWindowExW");
    return nullptr;
  }
  HDC dc = GetDC(window);
  auto context = std::make_unique<WglContext>(window, dc, nullptr);
  if (!dc) {
    *error = LastErrorText("GetDC");
    return nullptr;
  }

  PIXELFORMATDESCRIPTOR pfd = {};
  pfd.nSize = sizeof(pfd);
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cAlphaBits = 8;
  pfd.cDepthBits = 24;
  pfd.cStencilBits = 8;
  pfd.iLayerType = PFD_MAIN_PLANE;
  const int format = ChoosePixelFormat(dc, &pfd);
  if (format == 0) {
    *error = LastErrorText("ChoosePixelFormat");
    return nullptr;
  }
  if (!SetPixelFormat(dc, format, &pfd)) {
    *error = LastErrorText("SetPixelFormat");
    return nullptr;
  }

  // A legacy context only to reach wglCreateContextAttribsARB.
  HGLRC legacy = wglCreateContext(dc);
  if (!legacy) {
    *error = LastErrorText("wglCreateContext");
    return nullptr;
  }
  if (!wglMakeCurrent(dc, legacy)) {
    wglDeleteContext(legacy);
    *error = LastErrorText("wglMakeCurrent (legacy context)");
    return nullptr;
  }
  auto createContextAttribs = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
      reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
  HGLRC core = nullptr;
  if (createContextAttribs) {
    const int attribs[] = {WGL_CONTEXT_MAJOR_VERSION_ARB,
                           4,
                           WGL_CONTEXT_MINOR_VERSION_ARB,
                           1,
                           WGL_CONTEXT_PROFILE_MASK_ARB,
                           WGL_CONTEXT_CORE_PROFILE_BIT_ARB,
                           0};
    core = createContextAttribs(dc, nullptr, attribs);
  }
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(legacy);
  if (!createContextAttribs) {
    *error = "wglCreateContextAttribsARB is not available";
    return nullptr;
  }
  if (!core) {
    *error = LastErrorText("wglCreateContextAttribsARB for OpenGL 4.1 core");
    return nullptr;
  }
  context->SetContext(core);
  if (!context->MakeCurrent()) {
    *error = LastErrorText("wglMakeCurrent");
    return nullptr;
  }

  glewExperimental = GL_TRUE;
  const GLenum r = glewInit();
  if (r != GLEW_OK) {
    *error = "glewInit failed: " + std::to_string(r);
    return nullptr;
  }
  if (!GLEW_VERSION_4_1) {
    *error = "the context does not offer OpenGL 4.1";
    return nullptr;
  }
  // GLEW's probing may leave an error behind; a host hands over a clean context.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  return context;
}

// WGL keeps no display: each context owns its hidden window.
void ReleaseHeadlessDisplay() {}

}  // namespace hostkit
