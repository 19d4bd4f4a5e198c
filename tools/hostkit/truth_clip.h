// Clips with a known answer for person mattes: the built-in walking figure
// (synthetic_input.h) over a richly textured, opaque, still room seen by a
// static camera, with what a real camera adds that a matte must ignore:
// sensor noise, a slow global brightness drift and the figure's soft cast
// shadow on the floor. Each frame comes with its truth: the pixels where the
// figure covers at least half the pixel. The shadow is not part of the truth.
//
// Every frame is a pure function of the clip description and the frame
// index, so a frame can be rendered alone, in any order, on any platform.
#pragma once
#include <cstdint>
#include <vector>

#include "picture.h"

namespace hostkit {

enum class TruthStart {
  EmptyStage,       // the room alone for emptySeconds, then the figure walks in from the left
  FigureFromStart,  // the figure stands in the room at frame 0, then walks away to the right
};

struct TruthClipSpec {
  int width = 320, height = 180;
  TruthStart start = TruthStart::EmptyStage;
  uint32_t seed = 1;               // the room's layout and colours, and the noise
  float fps = 30.0f;               // frames per second of the clip's clock
  float noiseSigma = 2.5f;         // sensor noise, standard deviation in 1/255 steps
  float driftAmplitude = 0.04f;    // global brightness swings by this fraction up and down
  float driftPeriodSeconds = 12.0f;
  float shadowStrength = 0.45f;    // the cast shadow takes this fraction of the light at its core
  float emptySeconds = 2.5f;       // EmptyStage: how long the room is empty
  float standSeconds = 1.0f;       // FigureFromStart: how long the figure stays at its start
};

struct TruthFrame {
  Picture picture;            // premultiplied RGBA8, opaque (alpha 255 everywhere)
  std::vector<uint8_t> truth; // width * height bytes, rows top to bottom: 255 person, 0 not
};

// An empty picture and truth for a size that is not positive.
TruthFrame RenderTruthFrame(const TruthClipSpec& spec, int frameIndex);

}  // namespace hostkit
