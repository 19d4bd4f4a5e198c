// The built-in test picture: a person-like figure (head, torso, arms and legs
// drawn as capsules, with striped shirt, trousers, skin and hair colours and a
// soft shadow at the feet) walking and waving over a fully transparent ground.
// Premultiplied RGBA8, antialiased edges; a pure function of the frame index
// and the size, so every run and every platform sees the same pixels.
#pragma once
#include <limits>

#include "picture.h"

namespace hostkit {

Picture SyntheticFrame(int frameIndex, int width, int height);

// What the figure wears.
enum class FigureCloth {
  kClassic,  // red and cream striped shirt, blue checked trousers
  kStripes,  // fine black and white stripes on the shirt, coarse yellow and green ones on the trousers
  kPlain,    // one flat colour per body part (PlainCloth)
};

struct PlainCloth {
  float shirt[3] = {0.30f, 0.55f, 0.35f};
  float trousers[3] = {0.25f, 0.22f, 0.20f};
  float shoes[3] = {0.10f, 0.08f, 0.07f};
  float skin[3] = {0.85f, 0.68f, 0.56f};
  float hair[3] = {0.28f, 0.16f, 0.09f};
};

// Where and how the figure is drawn, for pictures that place it themselves
// (the truth clips). The defaults give SyntheticFrame's figure.
struct FigureOptions {
  // Centre of the body in picture heights from the left edge; NaN: the
  // built-in back-and-forth walk about the middle of the picture.
  float centreX = std::numeric_limits<float>::quiet_NaN();
  // Figure size and height: at scale 1 and base 0 the figure is drawn as
  // SyntheticFrame draws it (head near the top, feet near the bottom edge);
  // otherwise it is scaled by `scale` about the point `baseY` picture heights
  // above the bottom edge, below its centre.
  float scale = 1.0f;
  float baseY = 0.0f;
  bool footShadow = true;  // the soft dark blot under the feet
  // The walk's clock in frames for the pose (stride, arm swing, wave); NaN:
  // the frame index. A figure standing still keeps one value; a faster walk
  // runs it faster.
  float poseFrame = std::numeric_limits<float>::quiet_NaN();
  FigureCloth cloth = FigureCloth::kClassic;
  // kPlain: one flat colour per body part, straight RGB in [0, 1].
  PlainCloth plain;
};

Picture SyntheticFrame(int frameIndex, int width, int height, const FigureOptions& options);

}  // namespace hostkit
