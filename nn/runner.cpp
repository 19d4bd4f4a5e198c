#include "nn/runner.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <utility>

#include "draw/pass.h"
#include "draw_text.h"
#include "nn_text.h"

namespace qel::nn {

namespace {

constexpr int kWeightRow = 1024;  // texels per row of the weight texture
constexpr GLenum kWeightFormat = GL_RGBA32F;

int Slices(int c) { return (c + 3) / 4; }

void Define(std::string& s, const char* name, int value) {
  s += "#define ";
  s += name;
  s += ' ';
  s += std::to_string(value);
  s += '\n';
}

// Half-float bit patterns of one RGBA texel per entry.
struct HalfTexels {
  std::vector<uint16_t> data;
  int Count() const { return static_cast<int>(data.size() / 4); }
  // Starts a block at a multiple of four texels; returns its first texel.
  int Begin() {
    while (Count() % 4) data.insert(data.end(), 4, 0);
    return Count();
  }
  void Push(const uint16_t v[4]) { data.insert(data.end(), v, v + 4); }
};

// Convolution and transposed passes of fewer than four outputs take rows.
bool RowsLayout(const Layer& layer, int cout) {
  return cout < 4 &&
         (layer.kind == LayerKind::kConvLayer || layer.kind == LayerKind::kTransposeConvLayer);
}

// A dense layer (OHWI weights, cin to cout): for output slice s, tap t and
// input slice i the four texels of a 4 x 4 matrix, texel c holding the
// weights of input channel 4i + c to the slice's four outputs; then one bias
// texel per output slice. With fewer than four outputs (the network's last
// layer) the block holds rows instead: texel r the weights of input
// channels 4i..4i+3 to output r, so a pass fetches one texel per output.
// `rows` says which (nn_conv_fs's ROWS).
void PackDense(const ModelTable& model, const Op& op, int cin, int cout, bool rows,
               HalfTexels& texels, int* weightBase, int* biasBase) {
  const int so = Slices(cout), si = Slices(cin), taps = op.k[0] * op.k[1];
  *weightBase = texels.Begin();
  for (int s = 0; s < so; ++s)
    for (int t = 0; t < taps; ++t)
      for (int i = 0; i < si; ++i)
        for (int c = 0; c < 4; ++c) {
          uint16_t v[4] = {0, 0, 0, 0};
          for (int j = 0; j < 4; ++j) {
            // Matrix columns: texel c, component j; rows: texel c is output c.
            const int ic = rows ? 4 * i + j : 4 * i + c;
            const int oc = rows ? c : 4 * s + j;
            if (oc < cout && ic < cin) v[j] = model.weights[op.weights + (oc * taps + t) * cin + ic];
          }
          texels.Push(v);
        }
  *biasBase = texels.Begin();
  for (int s = 0; s < so; ++s) {
    uint16_t v[4] = {0, 0, 0, 0};
    for (int j = 0; j < 4; ++j)
      if (4 * s + j < cout) v[j] = model.weights[op.bias + 4 * s + j];
    texels.Push(v);
  }
}

// A depthwise layer (1HWC weights): one texel per slice and tap, then the
// biases.
void PackDepthwise(const ModelTable& model, const Op& op, int c, HalfTexels& texels,
                   int* weightBase, int* biasBase) {
  const int so = Slices(c), taps = op.k[0] * op.k[1];
  *weightBase = texels.Begin();
  for (int s = 0; s < so; ++s)
    for (int t = 0; t < taps; ++t) {
      uint16_t v[4] = {0, 0, 0, 0};
      for (int j = 0; j < 4; ++j)
        if (4 * s + j < c) v[j] = model.weights[op.weights + t * c + 4 * s + j];
      texels.Push(v);
    }
  *biasBase = texels.Begin();
  for (int s = 0; s < so; ++s) {
    uint16_t v[4] = {0, 0, 0, 0};
    for (int j = 0; j < 4; ++j)
      if (4 * s + j < c) v[j] = model.weights[op.bias + 4 * s + j];
    texels.Push(v);
  }
}

// Every parameter of the pixel-store state that a texel upload reads, with
// GL's initial value.
struct PixelStoreParam {
  GLenum name;
  GLint initial;
};
constexpr PixelStoreParam kUnpackState[] = {
    {GL_UNPACK_SWAP_BYTES, 0},   {GL_UNPACK_LSB_FIRST, 0},  {GL_UNPACK_ROW_LENGTH, 0},
    {GL_UNPACK_IMAGE_HEIGHT, 0}, {GL_UNPACK_SKIP_ROWS, 0},  {GL_UNPACK_SKIP_PIXELS, 0},
    {GL_UNPACK_SKIP_IMAGES, 0},  {GL_UNPACK_ALIGNMENT, 4},
};

// For its lifetime: the unpack state at GL's initial values and no unpack
// buffer bound, so an upload reads the client array as packed rows whatever
// the host left set; the host's values back afterwards. Creation-time only
// (it queries the state).
class InitialUnpackState {
 public:
  InitialUnpackState() {
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &buffer_);
    if (buffer_ != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    for (size_t i = 0; i < std::size(kUnpackState); ++i) {
      glGetIntegerv(kUnpackState[i].name, &saved_[i]);
      if (saved_[i] != kUnpackState[i].initial) glPixelStorei(kUnpackState[i].name, kUnpackState[i].initial);
    }
  }
  ~InitialUnpackState() {
    for (size_t i = 0; i < std::size(kUnpackState); ++i)
      if (saved_[i] != kUnpackState[i].initial) glPixelStorei(kUnpackState[i].name, saved_[i]);
    if (buffer_ != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(buffer_));
  }
  InitialUnpackState(const InitialUnpackState&) = delete;
  InitialUnpackState& operator=(const InitialUnpackState&) = delete;

 private:
  GLint buffer_ = 0;
  GLint saved_[std::size(kUnpackState)] = {};
};

}  // namespace

TileLayout LayoutOf(const TensorShape& s) {
  TileLayout l;
  l.slices = Slices(s.c);
  l.cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(l.slices))));
  l.rows = (l.slices + l.cols - 1) / l.cols;
  l.texW = l.cols * s.w;
  l.texH = l.rows * s.h;
  return l;
}

bool Runner::Create(const ModelTable& model, const RunnerOptions& options) {
  Release();
  model_ = model;
  options_ = options;
  failed_ = false;
  if (model.layerCount < 1 || model.layers[0].kind != LayerKind::kInput) return false;
  if (!quad_.Create()) return false;

  passes_ = std::vector<Pass>(static_cast<size_t>(model.layerCount));
  HalfTexels weights;
  for (int n = 0; n < model.layerCount; ++n) {
    const Layer& layer = model.layers[n];
    Pass& pass = passes_[static_cast<size_t>(n)];
    pass.layer = &layer;
    const TensorShape& out = model.tensors[layer.out];
    const TileLayout ol = LayoutOf(out);
    std::string d;
    Define(d, "OUT_W", out.w);
    Define(d, "OUT_H", out.h);
    Define(d, "OUT_COLS", ol.cols);
    Define(d, "OUT_SLICES", ol.slices);
    if (layer.kind == LayerKind::kInput) {
      Define(d, "MAX_TAPS", kInputMaxTaps);
      pass.fragment = WithDefines(embedded::nn_input_fs, d);
      continue;
    }
    const Op& op = model.ops[layer.op];
    const TensorShape& in = model.tensors[op.in[0]];
    const TensorShape& x = model.tensors[layer.x];
    const TileLayout xl = LayoutOf(x);
    Define(d, "IN_W", in.w);
    Define(d, "IN_H", in.h);
    Define(d, "IN_SLICES", Slices(in.c));
    Define(d, "IN_C", in.c);
    Define(d, "X_W", x.w);
    Define(d, "X_H", x.h);
    Define(d, "X_COLS", xl.cols);
    Define(d, "UP", layer.up ? 1 : 0);
    if (layer.scale >= 0) Define(d, "SCALE_COLS", LayoutOf(model.tensors[layer.scale]).cols);
    Define(d, "HAS_ADD", layer.add >= 0 ? 1 : 0);
    Define(d, "HAS_RESIDUAL", layer.residual >= 0 ? 1 : 0);
    Define(d, "ACT", static_cast<int>(layer.act));
    Define(d, "KH", op.k[0]);
    Define(d, "KW", op.k[1]);
    Define(d, "STRIDE", op.stride);
    Define(d, "PAD_T", op.pad[0]);
    Define(d, "PAD_L", op.pad[1]);
    Define(d, "TRANSPOSE", layer.kind == LayerKind::kTransposeConvLayer ? 1 : 0);
    Define(d, "OUT_C", out.c);
    Define(d, "ROWS", RowsLayout(layer, out.c) ? 1 : 0);
    Define(d, "FLIP_OUT", layer.out == model.output ? 1 : 0);
    std::string_view family;
    switch (layer.kind) {
      case LayerKind::kConvLayer:
      case LayerKind::kTransposeConvLayer: family = embedded::nn_conv_fs; break;
      case LayerKind::kDepthwiseLayer: family = embedded::nn_depthwise_fs; break;
      case LayerKind::kMeanLayer: family = embedded::nn_mean_fs; break;
      case LayerKind::kSqueezeLayer: {
        const int hidden = model.tensors[op.out].c;
        Define(d, "HID_C", hidden);
        Define(d, "HID_SLICES", Slices(hidden));
        Define(d, "ACT2", static_cast<int>(layer.act2));
        family = embedded::nn_squeeze_fs;
        break;
      }
      default: Release(); return false;
    }
    // A mean pass loops over the whole input in one fragment (see
    // nn_mean_fs.glsl for the limit).
    if (layer.kind == LayerKind::kMeanLayer && in.w * in.h > 65535) {
      Release();
      return false;
    }
    // The transposed pass covers stride-sized kernels without padding only.
    if (layer.kind == LayerKind::kTransposeConvLayer &&
        (op.k[0] != op.stride || op.k[1] != op.stride || op.pad[0] || op.pad[1])) {
      Release();
      return false;
    }
    pass.fragment = WithDefines(family, d + std::string(embedded::nn_tensor));

    // The layer's weights and biases in the texel order its pass reads.
    if (layer.kind == LayerKind::kMeanLayer) continue;
    if (layer.kind == LayerKind::kDepthwiseLayer) {
      PackDepthwise(model, op, in.c, weights, &pass.weightBase, &pass.biasBase);
    } else if (layer.kind == LayerKind::kSqueezeLayer) {
      const Op& second = model.ops[layer.op2];
      PackDense(model, op, in.c, model.tensors[op.out].c, false, weights, &pass.weightBase,
                &pass.biasBase);
      PackDense(model, second, model.tensors[op.out].c, out.c, false, weights, &pass.weightBase2,
                &pass.biasBase2);
    } else {
      PackDense(model, op, in.c, out.c, RowsLayout(layer, out.c), weights, &pass.weightBase,
                &pass.biasBase);
    }
  }

  if (!UploadWeights(std::move(weights.data)) || !AllocateTensors()) {
    Release();
    return false;
  }

  for (Pass& pass : passes_) {
    const bool started = options_.wait ? pass.program.Compile(embedded::quad_vs, pass.fragment)
                                       : pass.program.CompileAsync(embedded::quad_vs, pass.fragment);
    if (!started) {
      Release();
      failed_ = true;
      return false;
    }
  }
  return true;
}

// The weight texture, rows of kWeightRow texels, from the packed half-float
// texels (padded here to whole rows).
bool Runner::UploadWeights(std::vector<uint16_t> texels) {
  weightRows_ = std::max(1, static_cast<int>((texels.size() / 4 + kWeightRow - 1) / kWeightRow));
  texels.resize(static_cast<size_t>(weightRows_) * kWeightRow * 4, 0);
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  GLint previousTexture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
  glGenTextures(1, &weightTex_);
  glBindTexture(GL_TEXTURE_2D, weightTex_);
  {
    const InitialUnpackState unpack;
    glTexImage2D(GL_TEXTURE_2D, 0, kWeightFormat, kWeightRow, weightRows_, 0, GL_RGBA, GL_HALF_FLOAT,
                 texels.data());
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
  return weightTex_ != 0 && glGetError() == GL_NO_ERROR;
}

// Tensors whose lives do not overlap share a texture of the same size: a
// layer's output never shares with what that layer reads, and a tensor is
// free after the last layer that reads it. The model's output keeps its own.
bool Runner::AllocateTensors() {
  const int layers = model_.layerCount;
  std::vector<int> lastUse(static_cast<size_t>(model_.tensorCount), -1);
  for (int n = 0; n < layers; ++n) {
    const Layer& l = model_.layers[n];
    for (int t : {l.x, l.scale, l.add, l.residual})
      if (t >= 0) lastUse[t] = std::max(lastUse[t], n);
  }
  tensorTarget_.assign(static_cast<size_t>(model_.tensorCount), -1);
  // A tensor read but made by no layer is fed by the caller (tests): it gets
  // a texture of its own.
  std::vector<bool> made(static_cast<size_t>(model_.tensorCount), false);
  for (int n = 0; n < layers; ++n) made[model_.layers[n].out] = true;
  for (int t = 0; t < model_.tensorCount; ++t) {
    if (made[t] || lastUse[t] < 0) continue;
    const TileLayout lay = LayoutOf(model_.tensors[t]);
    RenderTarget target;
    if (!target.Allocate(lay.texW, lay.texH, options_.format)) return false;
    tensorTarget_[t] = static_cast<int>(targets_.size());
    targets_.push_back(target);
  }
  std::multimap<std::pair<int, int>, int> free;
  for (int n = 0; n < layers; ++n) {
    const Layer& l = model_.layers[n];
    const TileLayout lay = LayoutOf(model_.tensors[l.out]);
    const std::pair<int, int> size{lay.texW, lay.texH};
    auto it = options_.keepAll ? free.end() : free.find(size);
    if (it != free.end()) {
      tensorTarget_[l.out] = it->second;
      free.erase(it);
    } else {
      RenderTarget t;
      if (!t.Allocate(lay.texW, lay.texH, options_.format)) return false;
      tensorTarget_[l.out] = static_cast<int>(targets_.size());
      targets_.push_back(t);
    }
    if (options_.keepAll) continue;
    for (int t = 0; t < model_.tensorCount; ++t) {
      const bool done = lastUse[t] == n || (t == l.out && lastUse[t] < 0);
      if (done && made[t] && t != model_.output && tensorTarget_[t] >= 0) {
        const TileLayout tl = LayoutOf(model_.tensors[t]);
        free.insert({{tl.texW, tl.texH}, tensorTarget_[t]});
      }
    }
  }
  return true;
}

void Runner::Release() {
  for (Pass& p : passes_) p.program.Release();
  passes_.clear();
  for (RenderTarget& t : targets_) t.Release();
  targets_.clear();
  tensorTarget_.clear();
  if (weightTex_) glDeleteTextures(1, &weightTex_);
  weightTex_ = 0;
  weightRows_ = 0;
  quad_.Release();
  ready_ = false;
}

bool Runner::Ready(bool wait) {
  if (ready_) return true;
  if (failed_ || passes_.empty()) return false;
  bool all = true;
  for (Pass& p : passes_) {
    if (p.program.Pending()) wait ? p.program.Wait() : p.program.Poll();
    if (p.program.Failed()) {
      failed_ = true;
      return false;
    }
    all = all && p.program.Ready();
  }
  ready_ = all;
  return ready_;
}

GLuint Runner::TensorTexture(int tensor) const {
  if (tensor < 0 || tensor >= static_cast<int>(tensorTarget_.size())) return 0;
  const int t = tensorTarget_[tensor];
  return t < 0 ? 0 : targets_[static_cast<size_t>(t)].texture;
}

size_t Runner::TextureBytes() const {
  size_t bytes = static_cast<size_t>(kWeightRow) * weightRows_ * (kWeightFormat == GL_RGBA32F ? 16 : 8);
  const size_t texel = options_.format == GL_RGBA32F ? 16 : 8;
  for (const RenderTarget& t : targets_) bytes += static_cast<size_t>(t.width) * t.height * texel;
  return bytes;
}

std::vector<std::string> Runner::FragmentTexts() const {
  std::vector<std::string> out;
  for (const Pass& p : passes_) out.push_back(p.fragment);
  return out;
}

void Runner::DrawLayer(const FrameValues& f, Pass& pass, GLuint input, int w, int h) {
  const Layer& l = *pass.layer;
  const RenderTarget& target = targets_[static_cast<size_t>(tensorTarget_[l.out])];
  Program& p = pass.program;
  if (l.kind == LayerKind::kInput) {
    DrawPass(f, target, p, quad_, {{"inputTex", input}}, [&] { p.SetIVec2("picture", w, h); });
    return;
  }
  DrawPass(f, target, p, quad_,
           {{"xTex", TensorTexture(l.x)},
            {"scaleTex", TensorTexture(l.scale)},
            {"addTex", TensorTexture(l.add)},
            {"residualTex", TensorTexture(l.residual)},
            {"weightTex", weightTex_}},
           [&] {
             p.SetInt("weightBase", pass.weightBase);
             p.SetInt("biasBase", pass.biasBase);
             if (l.kind == LayerKind::kSqueezeLayer) {
               p.SetInt("weightBase2", pass.weightBase2);
               p.SetInt("biasBase2", pass.biasBase2);
             }
           });
}

bool Runner::RunLayers(const FrameValues& f, GLuint input, int w, int h, int first, int last) {
  if (!Ready()) return false;
  first = std::max(first, 0);
  last = std::min(last, static_cast<int>(passes_.size()));
  if (first == 0 && (input == 0 || w < 1 || h < 1)) return false;
  for (int n = first; n < last; ++n) DrawLayer(f, passes_[static_cast<size_t>(n)], input, w, h);
  glViewport(f.hostViewport[0], f.hostViewport[1], f.hostViewport[2], f.hostViewport[3]);
  return true;
}

GLuint Runner::Run(const FrameValues& f, GLuint input, int w, int h) {
  if (!RunLayers(f, input, w, h, 0, static_cast<int>(passes_.size()))) return 0;
  return TensorTexture(model_.output);
}

}  // namespace qel::nn
