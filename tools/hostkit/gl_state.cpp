/*
 * Checks a GL context against the FFGL hand-over rules and puts it back afterwards, driven by one
 * table of state items; each item is either fixed to the FFGL default or compared with what the
 * host had set. Before() runs a lazy Init() for the context's limits, then records the "as before"
 * items and the sampler on each unit. After() lists pending errors and every item, indexed
 * binding, texture binding and sampler that differs, as readable lines. Restore() sets the
 * defaults and then writes the recording back. All three walk kItems in the same order, which is
 * how recorded_ lines up with the kAsBefore rows.
 */
#include "gl_state.h"

#include <GL/glew.h>

#include <cstdio>
#include <iterator>

namespace hostkit {
namespace {

// kDefault items must equal Item::expected after a call; kAsBefore items must equal what Before()
// read, and they are the ones Restore() writes back.
enum class Rule { kDefault, kAsBefore };

// One state query. Read() always fetches four values and trims them to `count`. `capability`
// selects glIsEnabled. Only the first `count` entries of `expected` are used, so the empty braces
// of kAsBefore rows leave zeros that are never compared.
struct Item {
  GLenum pname;
  const char* name;
  int count;        // values returned by glGetIntegerv
  bool capability;  // read with glIsEnabled instead
  Rule rule;
  GLint expected[4];  // for Rule::kDefault
};

// The contract list of ffgl-abi.md, then the state compared with the host's own.
// Framebuffer bindings and viewport come first: Restore() relies on that order.
const Item kItems[] = {
    {GL_DRAW_FRAMEBUFFER_BINDING, "draw framebuffer", 1, false, Rule::kAsBefore, {}},
    {GL_READ_FRAMEBUFFER_BINDING, "read framebuffer", 1, false, Rule::kAsBefore, {}},
    {GL_VIEWPORT, "viewport", 4, false, Rule::kAsBefore, {}},

    {GL_CURRENT_PROGRAM, "current program", 1, false, Rule::kDefault, {0}},
    {GL_PROGRAM_PIPELINE_BINDING, "program pipeline", 1, false, Rule::kDefault, {0}},
    {GL_ACTIVE_TEXTURE, "active texture unit", 1, false, Rule::kDefault, {GL_TEXTURE0}},
    {GL_VERTEX_ARRAY_BINDING, "vertex array", 1, false, Rule::kDefault, {0}},
    {GL_ARRAY_BUFFER_BINDING, "array buffer", 1, false, Rule::kDefault, {0}},
    {GL_UNIFORM_BUFFER_BINDING, "uniform buffer", 1, false, Rule::kDefault, {0}},
    {GL_PIXEL_PACK_BUFFER_BINDING, "pixel pack buffer", 1, false, Rule::kDefault, {0}},
    {GL_PIXEL_UNPACK_BUFFER_BINDING, "pixel unpack buffer", 1, false, Rule::kDefault, {0}},
    {GL_DRAW_INDIRECT_BUFFER_BINDING, "draw-indirect buffer", 1, false, Rule::kDefault, {0}},
    {GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, "transform-feedback buffer", 1, false, Rule::kDefault,
     {0}},
    {GL_POLYGON_MODE, "polygon mode", 2, false, Rule::kDefault, {GL_FILL, GL_FILL}},
    {GL_CULL_FACE, "culling", 1, true, Rule::kDefault, {GL_FALSE}},
    {GL_FRONT_FACE, "front face", 1, false, Rule::kDefault, {GL_CCW}},
    {GL_BLEND, "blending", 1, true, Rule::kDefault, {GL_FALSE}},
    {GL_BLEND_EQUATION_RGB, "blend equation rgb", 1, false, Rule::kDefault, {GL_FUNC_ADD}},
    {GL_BLEND_EQUATION_ALPHA, "blend equation alpha", 1, false, Rule::kDefault, {GL_FUNC_ADD}},
    {GL_BLEND_SRC_RGB, "blend source rgb", 1, false, Rule::kDefault, {GL_ONE}},
    {GL_BLEND_SRC_ALPHA, "blend source alpha", 1, false, Rule::kDefault, {GL_ONE}},
    {GL_BLEND_DST_RGB, "blend destination rgb", 1, false, Rule::kDefault, {GL_ZERO}},
    {GL_BLEND_DST_ALPHA, "blend destination alpha", 1, false, Rule::kDefault, {GL_ZERO}},
    {GL_DEPTH_TEST, "depth test", 1, true, Rule::kDefault, {GL_FALSE}},
    {GL_DEPTH_FUNC, "depth function", 1, false, Rule::kDefault, {GL_LESS}},
    {GL_DEPTH_WRITEMASK, "depth write mask", 1, false, Rule::kDefault, {GL_TRUE}},
    {GL_COLOR_WRITEMASK, "colour write mask", 4, false, Rule::kDefault,
     {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE}},

    {GL_SCISSOR_TEST, "scissor test", 1, true, Rule::kAsBefore, {}},
    {GL_SCISSOR_BOX, "scissor box", 4, false, Rule::kAsBefore, {}},
    {GL_STENCIL_TEST, "stencil test", 1, true, Rule::kAsBefore, {}},
    {GL_FRAMEBUFFER_SRGB, "sRGB framebuffer writes", 1, true, Rule::kAsBefore, {}},
    {GL_RASTERIZER_DISCARD, "rasterizer discard", 1, true, Rule::kAsBefore, {}},
    {GL_PRIMITIVE_RESTART, "primitive restart", 1, true, Rule::kAsBefore, {}},
    {GL_SAMPLE_ALPHA_TO_COVERAGE, "sample alpha to coverage", 1, true, Rule::kAsBefore, {}},
    {GL_POLYGON_OFFSET_FILL, "polygon offset fill", 1, true, Rule::kAsBefore, {}},
    {GL_DEPTH_CLAMP, "depth clamp", 1, true, Rule::kAsBefore, {}},
    {GL_CULL_FACE_MODE, "cull face mode", 1, false, Rule::kAsBefore, {}},
    {GL_RENDERBUFFER_BINDING, "renderbuffer", 1, false, Rule::kAsBefore, {}},
    {GL_COPY_READ_BUFFER_BINDING, "copy-read buffer", 1, false, Rule::kAsBefore, {}},
    {GL_COPY_WRITE_BUFFER_BINDING, "copy-write buffer", 1, false, Rule::kAsBefore, {}},
    {GL_TEXTURE_BUFFER, "texture buffer (buffer binding)", 1, false, Rule::kAsBefore, {}},
    {GL_TRANSFORM_FEEDBACK_BINDING, "transform-feedback object", 1, false, Rule::kAsBefore, {}},
    {GL_PACK_ALIGNMENT, "pack alignment", 1, false, Rule::kAsBefore, {}},
    {GL_UNPACK_ALIGNMENT, "unpack alignment", 1, false, Rule::kAsBefore, {}},
    {GL_PACK_ROW_LENGTH, "pack row length", 1, false, Rule::kAsBefore, {}},
    {GL_UNPACK_ROW_LENGTH, "unpack row length", 1, false, Rule::kAsBefore, {}},
    {GL_PACK_SKIP_ROWS, "pack skip rows", 1, false, Rule::kAsBefore, {}},
    {GL_PACK_SKIP_PIXELS, "pack skip pixels", 1, false, Rule::kAsBefore, {}},
    {GL_UNPACK_SKIP_ROWS, "unpack skip rows", 1, false, Rule::kAsBefore, {}},
    {GL_UNPACK_SKIP_PIXELS, "unpack skip pixels", 1, false, Rule::kAsBefore, {}},
    {GL_UNPACK_IMAGE_HEIGHT, "unpack image height", 1, false, Rule::kAsBefore, {}},
    {GL_UNPACK_SKIP_IMAGES, "unpack skip images", 1, false, Rule::kAsBefore, {}},
};

// A texture target paired with the query that returns what is bound to it on the active unit:
// Restore() binds 0 through `target`, and After() reads through `binding`.
struct TextureTarget {
  GLenum target;
  GLenum binding;
  const char* name;
};

const TextureTarget kTextureTargets[] = {
    {GL_TEXTURE_1D, GL_TEXTURE_BINDING_1D, "1D"},
    {GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, "2D"},
    {GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D, "3D"},
    {GL_TEXTURE_1D_ARRAY, GL_TEXTURE_BINDING_1D_ARRAY, "1D array"},
    {GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BINDING_2D_ARRAY, "2D array"},
    {GL_TEXTURE_RECTANGLE, GL_TEXTURE_BINDING_RECTANGLE, "rectangle"},
    {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP, "cube map"},
    {GL_TEXTURE_CUBE_MAP_ARRAY, GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, "cube map array"},
    {GL_TEXTURE_BUFFER, GL_TEXTURE_BINDING_BUFFER, "buffer"},
    {GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_BINDING_2D_MULTISAMPLE, "2D multisample"},
    {GL_TEXTURE_2D_MULTISAMPLE_ARRAY, GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY,
     "2D multisample array"},
};

// Returns exactly item.count values, e.g. four for the viewport and one for a capability, where
// glIsEnabled becomes GL_TRUE or GL_FALSE. The two write masks are booleans, so they are read with
// glGetBooleanv and widened; every other item goes through glGetIntegerv. The four-slot buffers
// cover the largest count in kItems.
std::vector<int> Read(const Item& item) {
  std::vector<int> v(4, 0);
  if (item.capability) {
    v[0] = glIsEnabled(item.pname) ? GL_TRUE : GL_FALSE;
  } else if (item.pname == GL_COLOR_WRITEMASK || item.pname == GL_DEPTH_WRITEMASK) {
    GLboolean b[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    glGetBooleanv(item.pname, b);
    for (int i = 0; i < 4; ++i) v[i] = b[i];
  } else {
    GLint raw[4] = {0, 0, 0, 0};
    glGetIntegerv(item.pname, raw);
    for (int i = 0; i < 4; ++i) v[i] = raw[i];
  }
  v.resize(static_cast<size_t>(item.count));
  return v;
}

// Turns one value into report text: the active unit as an offset from GL_TEXTURE0 (GL_TEXTURE0 + 3
// gives "GL_TEXTURE3"), on/off for capabilities and write masks, listed enum values by name, and
// anything else as a decimal number.
std::string ValueText(GLenum pname, int v) {
  switch (pname) {
    case GL_ACTIVE_TEXTURE: return "GL_TEXTURE" + std::to_string(v - GL_TEXTURE0);
    case GL_CULL_FACE: case GL_BLEND: case GL_DEPTH_TEST: case GL_DEPTH_WRITEMASK:
    case GL_COLOR_WRITEMASK: case GL_SCISSOR_TEST: case GL_STENCIL_TEST:
    case GL_FRAMEBUFFER_SRGB: case GL_RASTERIZER_DISCARD: case GL_PRIMITIVE_RESTART:
    case GL_SAMPLE_ALPHA_TO_COVERAGE: case GL_POLYGON_OFFSET_FILL: case GL_DEPTH_CLAMP:
      return v ? "on" : "off";
    default: break;
  }
  switch (v) {
    case GL_FILL: return "GL_FILL";
    case GL_LINE: return "GL_LINE";
    case GL_POINT: return "GL_POINT";
    case GL_CCW: return "GL_CCW";
    case GL_CW: return "GL_CW";
    case GL_FUNC_ADD: return "GL_FUNC_ADD";
    case GL_FUNC_SUBTRACT: return "GL_FUNC_SUBTRACT";
    case GL_FUNC_REVERSE_SUBTRACT: return "GL_FUNC_REVERSE_SUBTRACT";
    case GL_MIN: return "GL_MIN";
    case GL_MAX: return "GL_MAX";
    case GL_SRC_ALPHA: return "GL_SRC_ALPHA";
    case GL_ONE_MINUS_SRC_ALPHA: return "GL_ONE_MINUS_SRC_ALPHA";
    case GL_DST_ALPHA: return "GL_DST_ALPHA";
    case GL_ONE_MINUS_DST_ALPHA: return "GL_ONE_MINUS_DST_ALPHA";
    case GL_LESS: return "GL_LESS";
    case GL_LEQUAL: return "GL_LEQUAL";
    case GL_ALWAYS: return "GL_ALWAYS";
    case GL_BACK: return "GL_BACK";
    case GL_FRONT: return "GL_FRONT";
    case GL_FRONT_AND_BACK: return "GL_FRONT_AND_BACK";
    default: break;
  }
  // GL_ZERO and GL_ONE are 0 and 1, so they are named only for the four blend-factor items;
  // elsewhere 0 and 1 stay numbers, such as a binding of object 1.
  if ((pname == GL_BLEND_SRC_RGB || pname == GL_BLEND_SRC_ALPHA || pname == GL_BLEND_DST_RGB ||
       pname == GL_BLEND_DST_ALPHA) && (v == GL_ONE || v == GL_ZERO))
    return v == GL_ONE ? "GL_ONE" : "GL_ZERO";
  return std::to_string(v);
}

// A single value is shown bare; several are wrapped, e.g. a viewport as "(0, 0, 640, 480)".
std::string ValuesText(GLenum pname, const std::vector<int>& v) {
  if (v.size() == 1) return ValueText(pname, v[0]);
  std::string s = "(";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    s += ValueText(pname, v[i]);
  }
  return s + ")";
}

// Appends one report line, e.g. "blending is on, expected off".
void Note(std::vector<std::string>* out, const std::string& what, const std::string& is,
          const std::string& expected) {
  out->push_back(what + " is " + is + ", expected " + expected);
}

// Reads the vertex-array binding at the moment of the check; any item other than the element-array
// binding is never skipped.
bool SkipItem(const Item& item) {
  // The element-array binding belongs to the bound vertex array; with a vertex
  // array other than 0 bound that difference is already reported.
  if (item.pname != GL_ELEMENT_ARRAY_BUFFER_BINDING) return false;
  GLint vao = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  return vao != 0;
}

const char* ErrorName(GLenum e) {
  switch (e) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    default: return "GL error";
  }
}

// Discards pending GL errors; the cap of 64 ends the loop even if glGetError never returns
// GL_NO_ERROR.
void DrainErrors() {
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

}  // namespace

// Each limit starts at 0, so a failed query leaves that kind of binding point unchecked and
// unreset. The errors such a query raises are then dropped so After() does not report them.
void GlStateChecker::Init() {
  GLint v = 0;
  glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &v);
  units_ = v;
  v = 0;
  glGetIntegerv(GL_MAX_UNIFORM_BUFFER_BINDINGS, &v);
  uniformBindings_ = v;
  v = 0;
  glGetIntegerv(GL_MAX_TRANSFORM_FEEDBACK_BUFFERS, &v);
  feedbackBindings_ = v;
  DrainErrors();
  ready_ = true;
}

// Pending errors are dropped so that only errors raised after this point are blamed on the call.
// recorded_ gets one entry per kAsBefore item in kItems order, and After() and Restore() pair
// entries with items by walking kItems in that same order.
void GlStateChecker::Before() {
  if (!ready_) Init();
  DrainErrors();
  recorded_.clear();
  for (const Item& item : kItems) {
    if (item.rule == Rule::kAsBefore) recorded_.push_back(Read(item));
  }
  // Sampler bindings can only be read for the active unit, so each unit is made active in turn.
  // The host's active unit is put back afterwards, so the recording itself changes nothing.
  GLint active = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  recordedSamplers_.assign(static_cast<size_t>(units_), 0);
  for (int u = 0; u < units_; ++u) {
    GLint s = 0;
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + u));
    glGetIntegerv(GL_SAMPLER_BINDING, &s);
    recordedSamplers_[static_cast<size_t>(u)] = s;
  }
  glActiveTexture(static_cast<GLenum>(active));
}

// Call after Before(). The texture queries switch the active unit temporarily and put it back
// before returning.
std::vector<std::string> GlStateChecker::After() const {
  std::vector<std::string> out;
  // Errors first: the queries below must not be blamed for them.
  for (int i = 0; i < 8; ++i) {
    // At most eight pending errors are listed, each as e.g. "GL_INVALID_ENUM (0x0500) left
    // pending".
    const GLenum e = glGetError();
    if (e == GL_NO_ERROR) break;
    char text[96];
    std::snprintf(text, sizeof text, "%s (0x%04X) left pending", ErrorName(e), e);
    out.push_back(text);
  }

  size_t recordedIndex = 0;
  for (const Item& item : kItems) {
    const std::vector<int> now = Read(item);
    if (item.rule == Rule::kAsBefore) {
      // at() throws std::out_of_range if Before() was never called, because recorded_ is then
      // empty.
      const std::vector<int>& before = recorded_.at(recordedIndex++);
      if (now != before)
        Note(&out, item.name, ValuesText(item.pname, now),
             ValuesText(item.pname, before) + " as the host left it");
    } else {
      // The expected values are the first `count` entries, e.g. four GL_TRUE for the colour mask.
      std::vector<int> expected(item.expected, item.expected + item.count);
      if (now != expected)
        Note(&out, item.name, ValuesText(item.pname, now), ValuesText(item.pname, expected));
    }
  }
  {
    // Built as a one-off item because it is not in kItems; SkipItem() drops it while a vertex
    // array other than 0 is bound.
    const Item element = {GL_ELEMENT_ARRAY_BUFFER_BINDING, "element-array buffer of vertex array 0",
                          1, false, Rule::kDefault, {0}};
    if (!SkipItem(element)) {
      const std::vector<int> now = Read(element);
      if (now[0] != 0) Note(&out, element.name, std::to_string(now[0]), "0");
    }
  }
  // Each indexed uniform and transform-feedback binding point, up to the limits Init() read, must
  // hold no buffer.
  for (int i = 0; i < uniformBindings_; ++i) {
    GLint b = 0;
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, static_cast<GLuint>(i), &b);
    if (b != 0)
      Note(&out, "uniform buffer binding point " + std::to_string(i), std::to_string(b), "0");
  }
  for (int i = 0; i < feedbackBindings_; ++i) {
    GLint b = 0;
    glGetIntegeri_v(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, static_cast<GLuint>(i), &b);
    if (b != 0)
      Note(&out, "transform-feedback binding point " + std::to_string(i), std::to_string(b), "0");
  }

  GLint active = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  // Every texture target on every combined unit must be unbound, while samplers are compared with
  // the host's recording; a unit beyond the recording is expected to have sampler 0.
  for (int u = 0; u < units_; ++u) {
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + u));
    for (const TextureTarget& t : kTextureTargets) {
      GLint name = 0;
      glGetIntegerv(t.binding, &name);
      if (name != 0)
        Note(&out, "texture unit " + std::to_string(u) + " " + t.name + " binding",
             "texture " + std::to_string(name), "0");
    }
    GLint s = 0;
    glGetIntegerv(GL_SAMPLER_BINDING, &s);
    const int before = u < static_cast<int>(recordedSamplers_.size())
                           ? recordedSamplers_[static_cast<size_t>(u)]
                           : 0;
    if (s != before)
      Note(&out, "texture unit " + std::to_string(u) + " sampler", std::to_string(s),
           std::to_string(before) + " as the host left it");
  }
  glActiveTexture(static_cast<GLenum>(active));
  return out;
}

// Sets the default state first and then writes back the recorded kAsBefore values, so the host's
// values win where the two overlap. For example, the copy-read buffer is bound to 0 below and then
// rebound to the host's buffer. Without a recording, only the defaults are set.
void GlStateChecker::Restore() const {
  DrainErrors();
  // Default state.
  glUseProgram(0);
  glBindProgramPipeline(0);
  // Vertex array 0 is bound before the element-array buffer is unbound because that binding
  // belongs to the bound vertex array; the other order would clear it in whichever vertex array
  // the plugin left bound.
  glBindVertexArray(0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  for (GLenum target : {GL_ARRAY_BUFFER, GL_UNIFORM_BUFFER, GL_PIXEL_PACK_BUFFER,
                        GL_PIXEL_UNPACK_BUFFER, GL_DRAW_INDIRECT_BUFFER,
                        GL_TRANSFORM_FEEDBACK_BUFFER, GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER,
                        GL_TEXTURE_BUFFER})
    glBindBuffer(target, 0);
  for (int i = 0; i < uniformBindings_; ++i)
    glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(i), 0);
  // The default transform-feedback object is bound before its indexed points are cleared, since
  // those points belong to the bound object; the host's object is rebound from the recording
  // further down.
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
  for (int i = 0; i < feedbackBindings_; ++i)
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, static_cast<GLuint>(i), 0);
  // Textures are unbound on every unit, while each unit's sampler goes back to what Before()
  // recorded. The loop leaves the last unit active, hence the switch back to unit 0 afterwards.
  for (int u = 0; u < units_; ++u) {
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + u));
    for (const TextureTarget& t : kTextureTargets) glBindTexture(t.target, 0);
    const int s = u < static_cast<int>(recordedSamplers_.size())
                      ? recordedSamplers_[static_cast<size_t>(u)]
                      : 0;
    glBindSampler(static_cast<GLuint>(u), static_cast<GLuint>(s));
  }
  glActiveTexture(GL_TEXTURE0);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  SetFfglDrawDefaults();

  // The host's own values.
  size_t k = 0;
  for (const Item& item : kItems) {
    if (item.rule != Rule::kAsBefore) continue;
    // Stops when Restore() runs without a matching recording, such as before the first Before().
    if (k >= recorded_.size()) break;
    const std::vector<int>& v = recorded_[k++];
    if (item.capability) {
      // Capabilities are only switched on or off; every other kAsBefore item in kItems has its own
      // setter in the switch below.
      if (v[0]) glEnable(item.pname); else glDisable(item.pname);
      continue;
    }
    switch (item.pname) {
      case GL_DRAW_FRAMEBUFFER_BINDING: glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(v[0])); break;
      case GL_READ_FRAMEBUFFER_BINDING: glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(v[0])); break;
      case GL_VIEWPORT: glViewport(v[0], v[1], v[2], v[3]); break;
      case GL_SCISSOR_BOX: glScissor(v[0], v[1], v[2], v[3]); break;
      case GL_CULL_FACE_MODE: glCullFace(static_cast<GLenum>(v[0])); break;
      case GL_RENDERBUFFER_BINDING: glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(v[0])); break;
      case GL_COPY_READ_BUFFER_BINDING: glBindBuffer(GL_COPY_READ_BUFFER, static_cast<GLuint>(v[0])); break;
      case GL_COPY_WRITE_BUFFER_BINDING: glBindBuffer(GL_COPY_WRITE_BUFFER, static_cast<GLuint>(v[0])); break;
      case GL_TEXTURE_BUFFER: glBindBuffer(GL_TEXTURE_BUFFER, static_cast<GLuint>(v[0])); break;
      case GL_TRANSFORM_FEEDBACK_BINDING: glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, static_cast<GLuint>(v[0])); break;
      case GL_PACK_ALIGNMENT: case GL_UNPACK_ALIGNMENT: case GL_PACK_ROW_LENGTH:
      case GL_UNPACK_ROW_LENGTH: case GL_PACK_SKIP_ROWS: case GL_PACK_SKIP_PIXELS:
      case GL_UNPACK_SKIP_ROWS: case GL_UNPACK_SKIP_PIXELS: case GL_UNPACK_IMAGE_HEIGHT:
      case GL_UNPACK_SKIP_IMAGES:
        glPixelStorei(item.pname, v[0]);
        break;
      default: break;
    }
  }
  // Errors raised while restoring are dropped so the next Before()/After() pair starts clean.
  DrainErrors();
}

// glBlendEquation and glBlendFunc set the RGB and alpha parts together, giving the two equations
// and four factors After() expects.
void SetFfglDrawDefaults() {
  glDisable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glDisable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_ONE, GL_ZERO);
  glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Every line, including the last, ends in a newline; an empty list gives "".
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) {
    s += l;
    s += '\n';
  }
  return s;
}

}  // namespace hostkit
