/*
 * Builds and draws a quad of two triangles covering clip space from one static buffer of six
 * interleaved vertices. Create makes the vertex array once on the current context. Both draw calls
 * do nothing until it exists. Release deletes both objects so that Create can run again.
 */
#include "host/quad.h"

namespace qel {
namespace {

// u, v, then x, y, z per vertex.
constexpr GLfloat kVertices[6][5] = {
    {0.0f, 1.0f, -1.0f, 1.0f, 0.0f},  {1.0f, 1.0f, 1.0f, 1.0f, 0.0f},
    {0.0f, 0.0f, -1.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -1.0f, -1.0f, 0.0f},
    {1.0f, 1.0f, 1.0f, 1.0f, 0.0f},   {1.0f, 0.0f, 1.0f, -1.0f, 0.0f},
};

}  // namespace

bool Quad::Create() {
  // A second call keeps the existing objects and reports success.
  if (vao_ != 0) return true;
  glGenVertexArrays(1, &vao_);
  glGenBuffers(1, &vbo_);
  // A half-made pair is deleted so that Ready stays false and a later Create starts over.
  if (vao_ == 0 || vbo_ == 0) {
    Release();
    return false;
  }
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kVertices), kVertices, GL_STATIC_DRAW);
  constexpr GLsizei stride = 5 * sizeof(GLfloat);
  glEnableVertexAttribArray(0);
  // With a stride of 20 bytes, the position xyz comes after the two uv floats, at byte 8.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(2 * sizeof(GLfloat)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

void Quad::Release() {
  if (vao_ != 0) glDeleteVertexArrays(1, &vao_);
  if (vbo_ != 0) glDeleteBuffers(1, &vbo_);
  // Zeroing the handles makes Ready false and lets a repeated Release do nothing.
  vao_ = vbo_ = 0;
}

void Quad::Draw() const {
  if (vao_ == 0) return;
  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glBindVertexArray(0);
}

void Quad::DrawInstanced(GLsizei instances) const {
  if (vao_ == 0 || instances <= 0) return;
  glBindVertexArray(vao_);
  glDrawArraysInstanced(GL_TRIANGLES, 0, 6, instances);
  glBindVertexArray(0);
}

}  // namespace qel
