// Exact block means of a picture on the GPU: each pass shrinks a texture by
// a whole factor in each axis, every output texel the mean of the source
// texels it covers, weighted by how many picture texels each of them stands
// for. A few passes take a picture to the means of its blocks, or to its own
// mean (1 x 1), with every picture texel counted once and equally, at any
// size (the GL's mip filter may skip texels at sizes that are not powers of
// two). GLSL in glsl/matte_reduce_fs.glsl.
#pragma once
#include <string_view>
#include <vector>

#include "host/program.h"
#include "host/quad.h"
#include "draw/frame_values.h"
#include "draw/render_target.h"

namespace qel {

// Blocks of side `block` needed to cover `size` texels (the last may be short).
inline int BlockCount(int size, int block) { return (size + block - 1) / block; }

// A texture of block means of a w x h picture: its texel (i, j) holds the mean
// of the picture's texels [i b, min((i + 1) b, w)) x [j b, min((j + 1) b, h)),
// b = block. Block 1 is the picture itself. Its texels in use start at the
// texture's origin; the texture may be larger.
struct BlockMeans {
  GLuint texture = 0;
  int pictureWidth = 0, pictureHeight = 0;
  int block = 1;
  int Width() const { return BlockCount(pictureWidth, block); }
  int Height() const { return BlockCount(pictureHeight, block); }
};

// Draws into `target` the means of blocks `factor` times the side of
// `source`'s (target at BlockCount(w, block * factor) x BlockCount(h, ...)),
// with `reduce` (compiled from ReduceFragmentText()); returns what it holds.
BlockMeans ReduceMeans(const FrameValues& f, const Quad& quad, Program& reduce,
                       const BlockMeans& source, int factor, const RenderTarget& target);

// The fragment text of the reduction program.
std::string_view ReduceFragmentText();

// The targets of a run of reductions of one w x h picture: level k holds the
// means of blocks of factors[0] x ... x factors[k] picture texels.
struct ReduceChain {
  std::vector<RenderTarget> levels;
  std::vector<int> blocks;  // block side of each level
  int width = 0, height = 0;

  // Makes a target per factor; a failure releases them all.
  bool Allocate(int w, int h, const std::vector<int>& factors, GLenum format);
  void Release();
  bool Exists() const { return !levels.empty(); }
  // Every level from `picture` (w x h texels at its origin), in order.
  void Run(const FrameValues& f, const Quad& quad, Program& reduce, GLuint picture) const;
  const RenderTarget& Level(size_t k) const { return levels[k]; }
  const RenderTarget& Last() const { return levels.back(); }
};

// Factors of `factor` each, enough of them that the last level is 1 x 1 (one
// at least, so a 1 x 1 picture has a level too).
std::vector<int> FactorsToOne(int w, int h, int factor);

}  // namespace qel
