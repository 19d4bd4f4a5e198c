/*
 * Computes block means of a picture in GPU passes. ReduceMeans draws one pass from a BlockMeans
 * into a target and returns a BlockMeans for that target, with the block side multiplied by the
 * factor. ReduceChain::Allocate makes one target per factor. ReduceChain::Run then chains the
 * passes, starting from the picture itself as block 1, so Allocate must succeed before Run.
 * FactorsToOne picks equal factors until one block covers the whole picture.
 */
#include "matte/matte_reduce.h"

#include <algorithm>

#include "matte_text.h"
#include "draw/pass.h"

namespace qel {

std::string_view ReduceFragmentText() { return embedded::matte_reduce_fs; }

BlockMeans ReduceMeans(const FrameValues& f, const Quad& quad, Program& reduce,
                       const BlockMeans& source, int factor, const RenderTarget& target) {
  // The source's last column and row stand for fewer picture texels than the
  // others when the picture's size is not a multiple of its block.
  const int lastX = source.pictureWidth - (source.Width() - 1) * source.block;
  const int lastY = source.pictureHeight - (source.Height() - 1) * source.block;
  DrawPass(f, target, reduce, quad, {{"source", source.texture}}, [&] {
    reduce.SetIVec2("sourceSize", source.Width(), source.Height());
    reduce.SetInt("factor", factor);
    // For example, picture width 10 with block 4 gives three columns and lastX = 10 - 2 * 4 = 2,
    // so the last column weighs 2 / 4 = 0.5. When the width is a whole multiple of the block, the
    // weight is 1.
    reduce.SetVec2("lastWeight", static_cast<float>(lastX) / static_cast<float>(source.block),
                   static_cast<float>(lastY) / static_cast<float>(source.block));
  });
  BlockMeans out;
  out.texture = target.texture;
  out.pictureWidth = source.pictureWidth;
  out.pictureHeight = source.pictureHeight;
  // The result names the target's texture, so it stays valid only while the target is alive and is
  // not redrawn.
  out.block = source.block * factor;
  return out;
}

bool ReduceChain::Allocate(int w, int h, const std::vector<int>& factors, GLenum format) {
  // Release clears `blocks`, which is appended with push_back; without it, a second Allocate would
  // leave stale block sides at the front.
  Release();
  int block = 1;
  levels.resize(factors.size());
  for (size_t k = 0; k < factors.size(); ++k) {
    block *= factors[k];
    // The block sides are cumulative products: factors {4, 4} give blocks {4, 16}.
    blocks.push_back(block);
    if (!levels[k].Allocate(BlockCount(w, block), BlockCount(h, block), format)) {
      Release();
      return false;
    }
  }
  width = w;
  height = h;
  return true;
}

void ReduceChain::Release() {
  for (RenderTarget& t : levels) t.Release();
  levels.clear();
  blocks.clear();
  width = height = 0;
}

void ReduceChain::Run(const FrameValues& f, const Quad& quad, Program& reduce,
                      GLuint picture) const {
  BlockMeans means{picture, width, height, 1};
  for (size_t k = 0; k < levels.size(); ++k)
    means = ReduceMeans(f, quad, reduce, means, blocks[k] / means.block, levels[k]);
}

std::vector<int> FactorsToOne(int w, int h, int factor) {
  std::vector<int> factors;
  int block = 1;
  do {
    factors.push_back(factor);
    block *= factor;
  } while (block < std::max(w, h));
  return factors;
}

}  // namespace qel
