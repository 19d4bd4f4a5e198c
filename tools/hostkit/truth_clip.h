// Clips with a known answer for person mattes: the built-in walking figure
// (synthetic_input.h) over a richly textured, opaque, still room (or a
// photograph) seen by a static camera, with what a real camera adds that a matte must ignore:
// sensor noise, a slow global brightness drift and the figure's soft cast
// shadow on the floor. Each frame comes with its truth: the pixels where the
// figure covers at least half the pixel. The shadow is not part of the truth.
//
// Every frame is a pure function of the clip description and the frame
// index, so a frame can be rendered alone, in any order, on any platform.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "picture.h"
#include "synthetic_input.h"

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

  // A photograph behind the figure in place of the room: straight RGB as read
  // from the file (alpha is ignored), scaled to cover the picture and cropped
  // about its middle. Null: the room of `seed`.
  std::shared_ptr<const Picture> background;
  float figureScale = 1.0f;        // the figure's height as a factor on the usual (0.62 picture heights)
  float speed = 1.0f;              // factor on the walk: pace across the picture and stride alike
  FigureCloth cloth = FigureCloth::kClassic;
  // kPlain: 0 takes the fixed flat colours; 1 dresses shirt, trousers and
  // shoes in the mean colour of the background across the height each of
  // them passes (camouflage); between, a mix. Skin and hair stay.
  float camouflage = 0.0f;
  // The figure stands still (pose and place held) from stopAtSeconds for
  // stopForSeconds of the clip's clock, then walks on from there; no stop
  // while stopForSeconds is not positive.
  float stopAtSeconds = 0.0f;
  float stopForSeconds = 0.0f;
};

struct TruthFrame {
  Picture picture;            // premultiplied RGBA8, opaque (alpha 255 everywhere)
  std::vector<uint8_t> truth; // width * height bytes, rows top to bottom: 255 person, 0 not
};

// An empty picture and truth for a size that is not positive.
TruthFrame RenderTruthFrame(const TruthClipSpec& spec, int frameIndex);

}  // namespace hostkit
