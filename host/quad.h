// The full-screen quad every pass draws: two triangles covering clip space,
// texture coordinate at attribute 1, position at attribute 0.
#pragma once
#include <GL/glew.h>

namespace qel {

class Quad {
 public:
  // Creates the vertex array and buffer on the current context.
  bool Create();
  void Release();
  bool Ready() const { return vao_ != 0; }
  // Draws the six vertices; the vertex array is bound only for the draw.
  void Draw() const;
  // Draws the six vertices `instances` times (for a vertex shader that places
  // each instance from gl_InstanceID and gl_VertexID).
  void DrawInstanced(GLsizei instances) const;

 private:
  GLuint vao_ = 0;
  GLuint vbo_ = 0;
};

}  // namespace qel
