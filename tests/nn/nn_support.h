// Helpers of the nn tests: a headless context, tensors in and out of the
// runner's textures, small models built from random data.
#pragma once
#include <GL/glew.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "draw/frame_values.h"
#include "nn/model.h"
#include "nn/reference.h"
#include "nn/runner.h"
#include "tools/hostkit/gl_context.h"

namespace nntest {

// The context every test of the program shares; false when none can be made.
bool EnsureContext(std::string* error);

uint16_t FloatToHalf(float f);

// Writes a tensor into the runner's texture of tensor `id`.
void Upload(const qel::nn::Runner& runner, int id, const qel::nn::Tensor& t);
// Reads tensor `id` back (the model's output tensor is stored bottom-up).
qel::nn::Tensor Download(const qel::nn::Runner& runner, int id);

double MaxAbsDiff(const qel::nn::Tensor& a, const qel::nn::Tensor& b);
bool AllFinite(const qel::nn::Tensor& t);

// A model table with its storage.
struct SmallModel {
  std::vector<uint16_t> weights;
  std::vector<qel::nn::TensorShape> tensors;
  std::vector<qel::nn::Op> ops;
  std::vector<qel::nn::Layer> layers;
  int input = 0, output = 0;

  int Tensor(int h, int w, int c) {
    tensors.push_back({h, w, c});
    return static_cast<int>(tensors.size()) - 1;
  }
  // `count` random fp16 values in -range..range; returns their offset.
  int Random(std::mt19937& rng, int count, float range);
  qel::nn::ModelTable Table() const;
};

// A texture of w x h RGBA texels (internal format `format`) from floats.
GLuint MakeTexture(int w, int h, GLenum format, const std::vector<float>& rgba);

}  // namespace nntest
