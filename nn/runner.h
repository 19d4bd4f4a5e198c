// The GL 4.1 runner of a ModelTable (by default the embedded person model):
// one fragment pass per fused layer, tensors and weights in float textures.
//
// Tensor layout (nn_tensor.glsl says it once for the shaders): an H x W x C
// tensor is one texture of ceil(C / 4) slices of four channels, each slice a
// W x H tile, tiles in rows of ceil(sqrt(slices)). One texture per tensor
// keeps every pass to a fixed number of samplers whatever the channel count,
// and a near-square tile grid keeps every texture small on both sides (the
// largest, 64 x 64 x 72, is 320 x 256). Tensors whose lives do not overlap
// share a texture of the same size (the plan is made once in Create).
// Writing up to eight slices per fragment instead (each tensor a 2D array
// texture, a pass's slices as its colour targets, each input texel fetched
// once for all of them) was measured and dropped: llvmpipe ran 627 M
// instructions a frame with it against 617 M with the tiles (callgrind,
// LP_NUM_THREADS=0), with 2 MB more textures.
//
// Weights: one RGBA16F texture 1024 texels wide, made once per context from
// the fp16 table (the model's own values, exactly): for a dense layer a 4 x 4
// matrix (four texels) per output slice, tap and input slice, for a
// depthwise one a texel per slice and tap, biases a texel per output slice.
// Uploaded under the pixel-store defaults whatever the host left set (its
// values put back after).
//
// Usage, on the context that runs it: Create() starts compiling (in the
// background where the driver can), Ready() tells when it is done (waits
// only when asked), Run() draws the network and returns the 256 x 256 texture whose R
// channel is the person probability (rows bottom-up, as the input), or 0
// while not ready. Nothing in Run() reads back from the GPU.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

#include "draw/frame_values.h"
#include "draw/render_target.h"
#include "host/program.h"
#include "host/quad.h"
#include "nn/model.h"

namespace qel::nn {

struct TileLayout {
  int slices = 0, cols = 0, rows = 0;
  int texW = 0, texH = 0;
};
TileLayout LayoutOf(const TensorShape& s);

struct RunnerOptions {
  GLenum format = GL_RGBA32F;  // activations: GL_RGBA16F or GL_RGBA32F
  bool wait = false;           // compile before Create returns (tests)
  bool keepAll = false;        // a texture per tensor, none shared (tests)
};

class Runner {
 public:
  // False when a GL object could not be made or a layer is not one the
  // passes can draw; nothing is left allocated then.
  bool Create(const ModelTable& model, const RunnerOptions& options = {});
  void Release();
  // True once every program is linked; waits for the driver only when
  // asked.
  bool Ready(bool wait = false);
  bool Failed() const { return failed_; }

  // The input layer from `input` (its first w x h texels, reduced to the
  // input tensor by an area filter: nn_input_fs.glsl), then every layer.
  // Framebuffers are put back to f.hostDrawFbo / hostReadFbo and the viewport
  // to f.hostViewport. Returns the output tensor's texture, or 0.
  GLuint Run(const FrameValues& f, GLuint input, int w, int h);
  // Layers first..last-1 only (tests feed a tensor by hand and run from 1).
  bool RunLayers(const FrameValues& f, GLuint input, int w, int h, int first, int last);

  GLuint TensorTexture(int tensor) const;
  const ModelTable& Model() const { return model_; }
  // Bytes of every texture the runner holds (weights and tensors).
  size_t TextureBytes() const;
  int PassCount() const { return static_cast<int>(passes_.size()); }

  // The fragment text of each pass (for the glslang check).
  std::vector<std::string> FragmentTexts() const;

 private:
  struct Pass {
    const Layer* layer = nullptr;
    std::string fragment;
    Program program;
    int weightBase = 0, biasBase = 0;
    int weightBase2 = 0, biasBase2 = 0;  // a squeeze layer's second convolution
  };
  bool UploadWeights(std::vector<uint16_t> texels);
  bool AllocateTensors();
  void DrawLayer(const FrameValues& f, Pass& pass, GLuint input, int w, int h);

  ModelTable model_{};
  RunnerOptions options_;
  std::vector<Pass> passes_;
  std::vector<int> tensorTarget_;  // tensor -> index into targets_, -1 when none
  std::vector<RenderTarget> targets_;
  GLuint weightTex_ = 0;
  int weightRows_ = 0;
  Quad quad_;
  bool failed_ = false;
  bool ready_ = false;
};

// The embedded person model's runner.
class PersonNet {
 public:
  bool Create(const RunnerOptions& options = {}) { return runner_.Create(PersonModel(), options); }
  void Release() { runner_.Release(); }
  bool Ready(bool wait = false) { return runner_.Ready(wait); }
  GLuint Run(const FrameValues& f, GLuint input, int w, int h) { return runner_.Run(f, input, w, h); }
  Runner& runner() { return runner_; }

 private:
  Runner runner_;
};

}  // namespace qel::nn
