// A small moving-figure clip for the matte's tests: a richly textured opaque
// background seen by a static camera, a textured figure walking to and fro, a
// soft shadow on the ground beside its feet (not part of the figure), sensor
// noise, and optional global brightness changes and a box that appears in the
// background. A pure function of its settings and the frame index.
#pragma once
#include <cstdint>
#include <vector>

#include "hostkit/picture.h"

namespace mattetest {

struct ClipSetup {
  int width = 160, height = 90;
  bool figureFromStart = false;  // else the stage is empty until enterFrame
  int enterFrame = 120;
  uint32_t seed = 1;
  float noise = 3.0f;            // sensor noise, +- in 8-bit steps
  bool shadow = true;
  float gainPerSecond = 0.0f;    // slow brightness drift (fraction per second)
  int stepFrame = -1;            // from this frame on red, green, blue are times stepGain
  float stepGain[3] = {1.0f, 1.0f, 1.0f};
  int boxFrame = -1;             // from this frame on a grey box stands in the background
};

struct ClipFrame {
  hostkit::Picture picture;    // premultiplied RGBA8, opaque
  std::vector<uint8_t> truth;  // width * height, 255 where the figure is
};

ClipFrame RenderClipFrame(const ClipSetup& clip, int frame);

// Intersection over union of a matte (alpha of `out` >= 128) and the truth.
double MatteIoU(const hostkit::Picture& out, const std::vector<uint8_t>& truth);
// Share of pixels outside the truth where the matte is on.
double FalseShare(const hostkit::Picture& out, const std::vector<uint8_t>& truth);

}  // namespace mattetest
