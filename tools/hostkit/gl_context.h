// A headless OpenGL 4.1 core context made current on the calling thread, as a
// video host would hand one to a plugin. Linux: EGL on Mesa's surfaceless
// platform. Windows: a hidden window with a WGL 4.1 core context.
#pragma once
#include <memory>
#include <string>

namespace hostkit {

class GlContext {
 public:
  virtual ~GlContext() = default;
  // Makes this context current on the calling thread.
  virtual bool MakeCurrent() = 0;
  // Releases the context from the calling thread (no context current).
  virtual void ReleaseCurrent() = 0;
  // The renderer string, for logs.
  virtual std::string Describe() const = 0;
};

// Creates a 4.1 core context, makes it current and loads GL entry points
// (GLEW) for the calling process. Returns null and fills *error on failure.
std::unique_ptr<GlContext> CreateHeadlessContext(std::string* error);

// Terminates the display the headless contexts were made on, once none of
// them is left (destroy them first). A process should call this before it
// exits: the driver then stops its own threads (a shader compile thread may
// still be working) instead of having them run into the driver's exit
// handlers. A later CreateHeadlessContext initialises the display again.
void ReleaseHeadlessDisplay();

}  // namespace hostkit
