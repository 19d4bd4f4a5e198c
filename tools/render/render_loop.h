// qelrender's render: the plugins instantiated on the GL context, then frame
// by frame the input uploaded, the matte (when chained) and the effect run as
// a host runs them, and the result written or shown.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/gl_context.h"
#include "hostkit/plugin.h"
#include "live_window.h"
#include "options.h"
#include "params.h"
#include "person_mask.h"
#if defined(QELRENDER_HAVE_VIDEO)
#include "video_io.h"
#endif

namespace qelrender {

// Everything decided before the first GL call; the render owns none of it.
struct RenderJob {
  const Options* options = nullptr;
  hostkit::GlContext* context = nullptr;  // current
  LiveWindow* window = nullptr;           // --window, else null
  hostkit::Plugin* plugin = nullptr;
  const std::vector<hostkit::ParamInfo>* params = nullptr;
  const Settings* settings = nullptr;
  // The matte plugin chained before the effect (--mask auto), else null.
  hostkit::Plugin* mattePlugin = nullptr;
  const std::vector<hostkit::ParamInfo>* matteParams = nullptr;
  const Settings* matteSettings = nullptr;
  std::string matteName;
  // The input: a clip (reader), pictures (looped) or the built-in figure.
  bool clipInput = false;
#if defined(QELRENDER_HAVE_VIDEO)
  qelvideo::VideoReader* reader = nullptr;
#endif
  std::vector<std::string> inputFiles;
  int pictureW = 0, pictureH = 0;  // the input picture's size where known before the first frame
  int synthW = 0, synthH = 0;      // the built-in figure's
  MaskFile* maskFile = nullptr;    // --mask FILE: opened; else not
  std::string maskSizeError;       // "the mask M is WxH, the input is "
  // The output: a clip, picture files, or only the window.
  std::string clipPath;
  uint8_t matte[3] = {0, 0, 0};  // what .mp4 frames are composited over
  bool writeFiles = true;
};

// Renders every frame and reports the end on stdout and stderr; the exit
// status. Fails (Fail) at once where nothing could be kept.
int Render(const RenderJob& job);

}  // namespace qelrender
