/*
 * Counts the GL calls that read back from the driver, by name, between StartCountingGlQueries and
 * StopCountingGlQueries. The GL 1.1 entry points are counted by exported functions of the same
 * names that note the call and forward to the next definition found by dlsym. Newer entry points
 * are counted by swapping each listed GLEW pointer for a Forward::Call wrapper while counting is
 * on. Note, the shared flag and the shared counts tie both paths together. Counting stays off
 * until Start, so calls outside a counted span are forwarded but not recorded.
 */
#include "gl_query_count.h"

#include <GL/glew.h>
#include <dlfcn.h>

#include <type_traits>

namespace qeltest {
namespace {

// Set only by Start and Stop; when false, Note records nothing, but the wrappers still forward.
bool gCounting = false;
GlQueryCounts gCounts;

// The map entry is created on first use, so a name appears in the counts only once it has been
// called while counting.
void Note(const char* name) {
  if (gCounting) ++gCounts.calls[name];
}

// RTLD_NEXT skips this program's own exports and finds the next definition in load order. Without
// it, the lookup could resolve to the counting function itself and recurse.
template <typename Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// --- GLEW's pointers of the newer entry points --------------------------------------
template <auto* Slot>
struct Hook {
  using Fn = std::remove_reference_t<decltype(*Slot)>;
  // One Hook exists per GLEW pointer variable, so each slot keeps its own saved original and name.
  // A null saved means the slot is not currently swapped.
  static inline Fn saved = nullptr;
  static inline const char* name = nullptr;
};

// The specialisation takes a GLAPIENTRY function pointer type apart into its return and argument
// types. Call<H> then has exactly the slot's signature and calling convention, so its address can
// be stored in the slot.
template <typename Fn>
struct Forward;
template <typename R, typename... A>
struct Forward<R(GLAPIENTRY*)(A...)> {
  template <typename H>
  static R GLAPIENTRY Call(A... a) {
    Note(H::name);
    return H::saved(a...);
  }
};

template <auto* Slot>
void Install(const char* name) {
  using H = Hook<Slot>;
  // The first check keeps a second Start from wrapping a wrapper, which would lose the driver's
  // pointer. The second skips entry points GLEW did not load, since a wrapper would forward to
  // null.
  if (H::saved || !*Slot) return;
  H::name = name;
  // saved is filled before the slot is overwritten, so a wrapper can always reach the original.
  H::saved = *Slot;
  *Slot = &Forward<typename H::Fn>::template Call<H>;
}

template <auto* Slot>
void Remove() {
  using H = Hook<Slot>;
  // Clearing saved after restoring lets a later Install swap the slot again.
  if (!H::saved) return;
  *Slot = H::saved;
  H::saved = nullptr;
}

// One list drives both install and remove, so the hooked slots and their restored slots always
// match.
#define QEL_GLEW_QUERIES(X)                                                          \
  X(__glewIsQuery, "glIsQuery")                                                      \
  X(__glewIsProgram, "glIsProgram")                                                  \
  X(__glewIsShader, "glIsShader")                                                    \
  X(__glewIsBuffer, "glIsBuffer")                                                    \
  X(__glewIsFramebuffer, "glIsFramebuffer")                                          \
  X(__glewIsRenderbuffer, "glIsRenderbuffer")                                        \
  X(__glewIsVertexArray, "glIsVertexArray")                                          \
  X(__glewIsSync, "glIsSync")                                                        \
  X(__glewCheckFramebufferStatus, "glCheckFramebufferStatus")                        \
  X(__glewGetFramebufferAttachmentParameteriv, "glGetFramebufferAttachmentParameteriv") \
  X(__glewGetQueryiv, "glGetQueryiv")                                                \
  X(__glewGetQueryObjectiv, "glGetQueryObjectiv")                                    \
  X(__glewGetQueryObjectuiv, "glGetQueryObjectuiv")                                  \
  X(__glewGetQueryObjecti64v, "glGetQueryObjecti64v")                                \
  X(__glewGetQueryObjectui64v, "glGetQueryObjectui64v")                              \
  X(__glewGetProgramiv, "glGetProgramiv")                                            \
  X(__glewGetShaderiv, "glGetShaderiv")                                              \
  X(__glewGetProgramInfoLog, "glGetProgramInfoLog")                                  \
  X(__glewGetShaderInfoLog, "glGetShaderInfoLog")                                    \
  X(__glewGetUniformLocation, "glGetUniformLocation")                                \
  X(__glewGetAttribLocation, "glGetAttribLocation")                                  \
  X(__glewGetIntegeri_v, "glGetIntegeri_v")                                          \
  X(__glewGetInteger64v, "glGetInteger64v")                                          \
  X(__glewGetBooleani_v, "glGetBooleani_v")                                          \
  X(__glewGetBufferParameteriv, "glGetBufferParameteriv")                            \
  X(__glewGetSynciv, "glGetSynciv")                                                  \
  X(__glewClientWaitSync, "glClientWaitSync")

}  // namespace

int GlQueryCounts::Total() const {
  int n = 0;
  for (const auto& [name, count] : calls) n += count;
  return n;
}

// Returns 0 for a name never called, rather than adding an entry.
int GlQueryCounts::Of(const std::string& name) const {
  const auto it = calls.find(name);
  return it == calls.end() ? 0 : it->second;
}

// std::map iterates in name order, so the text is alphabetical, e.g. {glIsEnabled:6,
// glGetIntegerv:2} gives "glGetIntegerv 2, glIsEnabled 6".
std::string GlQueryCounts::Describe() const {
  std::string s;
  for (const auto& [name, count] : calls) {
    if (!s.empty()) s += ", ";
    s += name + " " + std::to_string(count);
  }
  return s.empty() ? "none" : s;
}

// Hooks are installed before the counts are reset and counting is enabled, so calls made while
// swapping are not counted.
void StartCountingGlQueries() {
#define QEL_INSTALL(slot, name) Install<&slot>(name);
  QEL_GLEW_QUERIES(QEL_INSTALL)
#undef QEL_INSTALL
  gCounts = GlQueryCounts();
  gCounting = true;
}

GlQueryCounts StopCountingGlQueries() {
  // Counting is turned off before the pointers are restored, and the counts are returned by value.
  // They stay readable until the next Start.
  gCounting = false;
#define QEL_REMOVE(slot, name) Remove<&slot>();
  QEL_GLEW_QUERIES(QEL_REMOVE)
#undef QEL_REMOVE
  return gCounts;
}

}  // namespace qeltest

// --- GL 1.1 entry points, which the plugin resolves to these -------------------------
#define QEL_EXPORTED extern "C" __attribute__((visibility("default")))

// extern "C" with default visibility exports the unmangled name, so a plugin's glGetError binds
// here. The static local looks up the driver's function once, on the first call.
QEL_EXPORTED GLenum GLAPIENTRY glGetError() {
  static const auto real = qeltest::Real<decltype(&glGetError)>("glGetError");
  qeltest::Note("glGetError");
  return real();
}

QEL_EXPORTED GLboolean GLAPIENTRY glIsTexture(GLuint texture) {
  static const auto real = qeltest::Real<decltype(&glIsTexture)>("glIsTexture");
  qeltest::Note("glIsTexture");
  return real(texture);
}

QEL_EXPORTED GLboolean GLAPIENTRY glIsEnabled(GLenum cap) {
  static const auto real = qeltest::Real<decltype(&glIsEnabled)>("glIsEnabled");
  qeltest::Note("glIsEnabled");
  return real(cap);
}

QEL_EXPORTED void GLAPIENTRY glGetIntegerv(GLenum pname, GLint* data) {
  static const auto real = qeltest::Real<decltype(&glGetIntegerv)>("glGetIntegerv");
  qeltest::Note("glGetIntegerv");
  real(pname, data);
}

QEL_EXPORTED void GLAPIENTRY glGetBooleanv(GLenum pname, GLboolean* data) {
  static const auto real = qeltest::Real<decltype(&glGetBooleanv)>("glGetBooleanv");
  qeltest::Note("glGetBooleanv");
  real(pname, data);
}

QEL_EXPORTED void GLAPIENTRY glGetFloatv(GLenum pname, GLfloat* data) {
  static const auto real = qeltest::Real<decltype(&glGetFloatv)>("glGetFloatv");
  qeltest::Note("glGetFloatv");
  real(pname, data);
}

QEL_EXPORTED void GLAPIENTRY glGetTexLevelParameteriv(GLenum target, GLint level, GLenum pname,
                                                      GLint* params) {
  static const auto real =
      qeltest::Real<decltype(&glGetTexLevelParameteriv)>("glGetTexLevelParameteriv");
  qeltest::Note("glGetTexLevelParameteriv");
  real(target, level, pname, params);
}

QEL_EXPORTED void GLAPIENTRY glGetTexParameteriv(GLenum target, GLenum pname, GLint* params) {
  static const auto real = qeltest::Real<decltype(&glGetTexParameteriv)>("glGetTexParameteriv");
  qeltest::Note("glGetTexParameteriv");
  real(target, pname, params);
}

QEL_EXPORTED void GLAPIENTRY glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height,
                                          GLenum format, GLenum type, void* pixels) {
  static const auto real = qeltest::Real<decltype(&glReadPixels)>("glReadPixels");
  qeltest::Note("glReadPixels");
  real(x, y, width, height, format, type, pixels);
}

QEL_EXPORTED void GLAPIENTRY glFinish() {
  static const auto real = qeltest::Real<decltype(&glFinish)>("glFinish");
  qeltest::Note("glFinish");
  real();
}
