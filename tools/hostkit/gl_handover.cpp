/*
 * Saves and restores the GL state that a host and a plugin share in one context. ReadHostGlState
 * flattens the context-wide items of kItems, then the kUnitItems bindings of each texture unit,
 * into one vector of ints in table order. ApplyHostGlState walks the same tables in the same order
 * to set that state again, and DescribeHostGlStateChange walks them to name the items that differ
 * between two saved states. SetPluginGlState clears the program, buffer, vertex array, texture and
 * sampler bindings and sets draw defaults before a plugin runs. The vector's layout comes only
 * from the two tables and the unit count, so a state must be applied and compared with the same
 * units value it was read with.
 */
#include "gl_handover.h"

#include <GL/glew.h>

#include "gl_state.h"

namespace hostkit {
namespace {

// How an item is read: glIsEnabled for capabilities, glGetBooleanv for booleans stored as 0 or 1,
// and glGetIntegerv for the rest.
enum class Kind { kInteger, kCapability, kBoolean };

struct Item {
  GLenum pname;
  const char* name;
  // Number of ints the item takes up in HostGlState::values; it must not exceed 4, the size of the
  // buffers in ReadItem.
  int count;
  Kind kind;
};

// The context-wide items, in the order HostGlState keeps them.
const Item kItems[] = {
    {GL_DRAW_FRAMEBUFFER_BINDING, "draw framebuffer", 1, Kind::kInteger},
    {GL_READ_FRAMEBUFFER_BINDING, "read framebuffer", 1, Kind::kInteger},
    {GL_VIEWPORT, "viewport", 4, Kind::kInteger},
    {GL_CURRENT_PROGRAM, "current program", 1, Kind::kInteger},
    {GL_ACTIVE_TEXTURE, "active texture unit", 1, Kind::kInteger},
    {GL_VERTEX_ARRAY_BINDING, "vertex array", 1, Kind::kInteger},
    {GL_ARRAY_BUFFER_BINDING, "array buffer", 1, Kind::kInteger},
    {GL_PIXEL_PACK_BUFFER_BINDING, "pixel pack buffer", 1, Kind::kInteger},
    {GL_PIXEL_UNPACK_BUFFER_BINDING, "pixel unpack buffer", 1, Kind::kInteger},
    {GL_CULL_FACE, "culling", 1, Kind::kCapability},
    {GL_FRONT_FACE, "front face", 1, Kind::kInteger},
    {GL_BLEND, "blending", 1, Kind::kCapability},
    {GL_BLEND_EQUATION_RGB, "blend equation rgb", 1, Kind::kInteger},
    {GL_BLEND_EQUATION_ALPHA, "blend equation alpha", 1, Kind::kInteger},
    {GL_BLEND_SRC_RGB, "blend source rgb", 1, Kind::kInteger},
    {GL_BLEND_SRC_ALPHA, "blend source alpha", 1, Kind::kInteger},
    {GL_BLEND_DST_RGB, "blend destination rgb", 1, Kind::kInteger},
    {GL_BLEND_DST_ALPHA, "blend destination alpha", 1, Kind::kInteger},
    {GL_DEPTH_TEST, "depth test", 1, Kind::kCapability},
    {GL_DEPTH_FUNC, "depth function", 1, Kind::kInteger},
    {GL_DEPTH_WRITEMASK, "depth write mask", 1, Kind::kBoolean},
    {GL_COLOR_WRITEMASK, "colour write mask", 4, Kind::kBoolean},
    {GL_SCISSOR_TEST, "scissor test", 1, Kind::kCapability},
    {GL_STENCIL_TEST, "stencil test", 1, Kind::kCapability},
    {GL_FRAMEBUFFER_SRGB, "sRGB framebuffer writes", 1, Kind::kCapability},
};

// Per texture unit, after the items above.
struct UnitItem {
  GLenum target;  // 0: the sampler binding
  GLenum binding;
  const char* name;
};
// Each unit adds one int per entry here, after the context-wide items. Example: kItems take 31
// ints (25 items, with the viewport and the colour mask taking 4 each), so 2 units give a vector
// of 31 + 8 = 39 ints.
const UnitItem kUnitItems[] = {
    {GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, "2D texture"},
    {GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D, "3D texture"},
    {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP, "cube-map texture"},
    {0, GL_SAMPLER_BINDING, "sampler"},
};

// Appends exactly item.count values; the 4-element buffers cover the widest items, the viewport
// and the colour mask.
void ReadItem(const Item& item, std::vector<int>* out) {
  if (item.kind == Kind::kCapability) {
    out->push_back(glIsEnabled(item.pname) ? 1 : 0);
  } else if (item.kind == Kind::kBoolean) {
    GLboolean b[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    glGetBooleanv(item.pname, b);
    for (int i = 0; i < item.count; ++i) out->push_back(b[i] ? 1 : 0);
  } else {
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(item.pname, v);
    for (int i = 0; i < item.count; ++i) out->push_back(v[i]);
  }
}

void Enable(GLenum cap, bool on) {
  if (on) glEnable(cap); else glDisable(cap);
}

}  // namespace

HostGlState ReadHostGlState(int units) {
  HostGlState s;
  for (const Item& item : kItems) ReadItem(item, &s.values);
  // Reading per-unit bindings means switching units, so the active unit is saved first and
  // restored at the end; without that, reading would change the very state it records.
  GLint active = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  for (int u = 0; u < units; ++u) {
    glActiveTexture(GLenum(GL_TEXTURE0 + u));
    for (const UnitItem& t : kUnitItems) {
      GLint v = 0;
      glGetIntegerv(t.binding, &v);
      s.values.push_back(v);
    }
  }
  glActiveTexture(GLenum(active));
  return s;
}

void ApplyHostGlState(const HostGlState& state, int units) {
  const std::vector<int>& v = state.values;
  size_t k = 0;
  // Returns the current item's slice and advances k past it, so after the kItems loop k points at
  // the first per-unit value.
  auto at = [&](const Item& item) {
    const int* p = v.data() + k;
    k += size_t(item.count);
    return p;
  };
  for (const Item& item : kItems) {
    const int* p = at(item);
    if (item.kind == Kind::kCapability) {
      Enable(item.pname, p[0] != 0);
      continue;
    }
    // The active texture unit and the six blend items are not in this switch. Blend is set below
    // in pairs, and the active unit is set last because the per-unit loop switches units.
    switch (item.pname) {
      case GL_DRAW_FRAMEBUFFER_BINDING: glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(p[0])); break;
      case GL_READ_FRAMEBUFFER_BINDING: glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(p[0])); break;
      case GL_VIEWPORT: glViewport(p[0], p[1], p[2], p[3]); break;
      case GL_CURRENT_PROGRAM: glUseProgram(GLuint(p[0])); break;
      case GL_VERTEX_ARRAY_BINDING: glBindVertexArray(GLuint(p[0])); break;
      case GL_ARRAY_BUFFER_BINDING: glBindBuffer(GL_ARRAY_BUFFER, GLuint(p[0])); break;
      case GL_PIXEL_PACK_BUFFER_BINDING: glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(p[0])); break;
      case GL_PIXEL_UNPACK_BUFFER_BINDING: glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(p[0])); break;
      case GL_FRONT_FACE: glFrontFace(GLenum(p[0])); break;
      case GL_DEPTH_FUNC: glDepthFunc(GLenum(p[0])); break;
      case GL_DEPTH_WRITEMASK: glDepthMask(p[0] ? GL_TRUE : GL_FALSE); break;
      case GL_COLOR_WRITEMASK: glColorMask(GLboolean(p[0]), GLboolean(p[1]), GLboolean(p[2]), GLboolean(p[3])); break;
      default: break;  // the active unit and the blend items follow below
    }
  }
  // Blend items by name: they are set in pairs.
  auto value = [&](GLenum pname) {
    size_t i = 0;
    for (const Item& item : kItems) {
      if (item.pname == pname) return v[i];
      i += size_t(item.count);
    }
    return 0;
  };
  glBlendEquationSeparate(GLenum(value(GL_BLEND_EQUATION_RGB)), GLenum(value(GL_BLEND_EQUATION_ALPHA)));
  glBlendFuncSeparate(GLenum(value(GL_BLEND_SRC_RGB)), GLenum(value(GL_BLEND_DST_RGB)),
                      GLenum(value(GL_BLEND_SRC_ALPHA)), GLenum(value(GL_BLEND_DST_ALPHA)));
  for (int u = 0; u < units; ++u) {
    glActiveTexture(GLenum(GL_TEXTURE0 + u));
    for (const UnitItem& t : kUnitItems) {
      const GLuint name = GLuint(v[k++]);
      // Samplers are bound by unit index, while textures bind through the unit made active just
      // above.
      if (t.target) glBindTexture(t.target, name); else glBindSampler(GLuint(u), name);
    }
  }
  // Restored last because the per-unit loop leaves the highest unit active.
  glActiveTexture(GLenum(value(GL_ACTIVE_TEXTURE)));
}

// Framebuffer bindings and the viewport are left as the host set them; only the bindings, texture
// units and capabilities below are reset.
void SetPluginGlState(int units) {
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  for (int u = 0; u < units; ++u) {
    glActiveTexture(GLenum(GL_TEXTURE0 + u));
    for (const UnitItem& t : kUnitItems)
      if (t.target) glBindTexture(t.target, 0);
    glBindSampler(GLuint(u), 0);
  }
  // Leaves unit 0 active once every unit has been cleared.
  glActiveTexture(GL_TEXTURE0);
  SetFfglDrawDefaults();
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);
}

std::string DescribeHostGlStateChange(const HostGlState& before, const HostGlState& after,
                                      int units) {
  // Lengths differ when the states were read with different unit counts; the values cannot be
  // matched up, so a single line is returned.
  if (before.values.size() != after.values.size()) return "states of different lengths\n";
  std::string out;
  size_t k = 0;
  // Reports only the first differing value of a multi-value item. Example: a viewport going from
  // 0,0,64,36 to 0,0,32,18 gives the single line "viewport is 32, was 64".
  auto note = [&](const std::string& name, size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i) {
      if (before.values[i] == after.values[i]) continue;
      out += name + " is " + std::to_string(after.values[i]) + ", was " +
             std::to_string(before.values[i]) + "\n";
      return;
    }
  };
  for (const Item& item : kItems) {
    note(item.name, k, size_t(item.count));
    k += size_t(item.count);
  }
  // Per-unit values are named by unit and entry, e.g. "unit 1 sampler".
  for (int u = 0; u < units; ++u)
    for (const UnitItem& t : kUnitItems) note("unit " + std::to_string(u) + " " + t.name, k++, 1);
  return out;
}

}  // namespace hostkit
