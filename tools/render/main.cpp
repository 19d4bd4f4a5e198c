// qelrender: hosts an FFGL 2 effect plugin the way a video host does (loads the
// library, drives plugMain on a headless OpenGL 4.1 core context) and writes
// the frames it draws as picture files or clips. The command line is in
// options.cpp, inputs and plugin lookup in inputs.cpp, the frames in
// render_loop.cpp; here they are put together in order.
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "frei0r/frei0r_rules.h"
#include "hostkit/gl_context.h"
#include "hostkit/picture_io.h"
#include "hostkit/plugin.h"
#include "inputs.h"
#include "live_window.h"
#include "options.h"
#include "params.h"
#include "person_mask.h"
#include "render_loop.h"
#if defined(QELRENDER_HAVE_VIDEO)
#include "video_io.h"
#endif

namespace fs = std::filesystem;
using namespace qelrender;

namespace {

#if defined(QELRENDER_HAVE_VIDEO)
constexpr bool kHaveVideo = true;
#else
constexpr bool kHaveVideo = false;
#endif

void SetEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

// A picture-file pattern (frame_%04d.png) or a clip name, as -o gives it.
bool IsPicturePattern(const std::string& name) {
  return name.find('%') != std::string::npos && hostkit::PictureFormatSupported(name);
}

// -o: a picture pattern becomes --out and --pattern; anything else is a clip
// (its path returned). The picture pattern is checked here, before any work.
std::string PlanOutput(Options* o, uint8_t matte[3]) {
  std::string clipPath;
  if (!o->output.empty()) {
    if (IsPicturePattern(o->output)) {
      const fs::path p(o->output);
      o->outDir = p.has_parent_path() ? p.parent_path().string() : ".";
      o->pattern = p.filename().string();
    } else {
#if defined(QELRENDER_HAVE_VIDEO)
      if (qelvideo::ContainerFor(o->output) == qelvideo::Container::kNone)
        Fail(kExitUsage, "cannot write \"" + o->output +
                             "\": name a .mp4, .mov or .webm clip or a picture pattern such as "
                             "out/frame_%04d." + hostkit::DefaultPictureExtension());
#else
      Fail(kExitUsage, "cannot write \"" + o->output + "\": this build writes no video, only " +
                           "picture patterns such as out/frame_%04d." + hostkit::DefaultPictureExtension());
#endif
      clipPath = o->output;
    }
  }
#if defined(QELRENDER_HAVE_VIDEO)
  if (!qelvideo::ParseColour(o->matte, matte))
    Fail(kExitUsage, "--matte is RRGGBB (e.g. 1a1a1a) or black, white, grey, green, blue, not \"" + o->matte + "\"");
#else
  (void)matte;
#endif
  if (o->pattern.empty()) o->pattern = std::string("frame_%04d.") + hostkit::DefaultPictureExtension();
  if (clipPath.empty()) {
    std::string probe;
    if (!FormatName(o->pattern, 0, &probe))
      Fail(kExitUsage, "--pattern takes one %d or %0Nd, got \"" + o->pattern + "\"");
    if ((o->frames > 1 || !o->framesGiven) && o->pattern.find('%') == std::string::npos)
      Fail(kExitUsage, "--pattern needs %d (or %0Nd) to name more than one frame");
    if (!hostkit::PictureFormatSupported(probe))
      Fail(kExitUsage, "cannot write \"" + probe + "\": this build writes ." +
                           hostkit::DefaultPictureExtension() + " files");
  }
  return clipPath;
}

// --mask FILE: pictures (a wildcard or one still) or a clip or sequence.
void OpenMaskFile(const std::string& mask, MaskFile* maskFile) {
  std::string error;
  const std::string name = fs::path(mask).filename().string();
  bool opened = false;
  if (name.find_first_of("*?") != std::string::npos) {
    opened = maskFile->OpenPictures(mask, ExpandInputs({mask}), &error);
  } else if (hostkit::PictureFormatSupported(mask) && mask.find('%') == std::string::npos) {
    if (!fs::exists(fs::path(mask))) Fail(kExitFailure, "the mask " + mask + ": no such file");
    opened = maskFile->OpenPictures(mask, {mask}, &error);
  } else {
    opened = maskFile->OpenClip(mask, &error);
  }
  if (!opened) Fail(kExitFailure, error);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const auto status = ParseOptions(argc, argv, &o)) return *status;
  // The effect next to qelrender, else where an install puts it.
  const std::vector<std::string> pluginPlaces =
      o.plugin.empty() ? PluginPlaces(kDefaultPluginFile, {ExecutableFolder()}) : std::vector<std::string>{o.plugin};
  o.plugin = FirstExisting(pluginPlaces);
  CheckOptionsTogether(&o);

  RenderJob job;
  job.options = &o;
  job.clipPath = PlanOutput(&o, job.matte);

  // Input: pictures (PNG/PAM, looped), a clip read with FFmpeg, or the built-in figure.
  if (o.inputs.size() == 1 && !hostkit::PictureFormatSupported(o.inputs[0])) job.clipInput = true;
  if (o.inputs.size() == 1 && o.inputs[0].find('%') != std::string::npos) job.clipInput = true;
  if (job.clipInput && !kHaveVideo)
    Fail(kExitUsage, "cannot read \"" + o.inputs[0] + "\": this build reads PNG and PAM pictures only");
  if (!job.clipInput) job.inputFiles = ExpandInputs(o.inputs);
  std::string error;
#if defined(QELRENDER_HAVE_VIDEO)
  qelvideo::VideoReader reader;
  job.reader = &reader;
  const bool camera = job.clipInput && qelvideo::IsCamera(o.inputs[0]);
  if ((o.cameraWidth > 0 || o.cameraFps > 0) && !camera)
    Fail(kExitUsage, "--camera-size and --camera-fps go with a camera input such as /dev/video0");
  if (job.clipInput) {
    const bool opened = camera ? reader.OpenCamera(o.inputs[0], {o.cameraWidth, o.cameraHeight, o.cameraFps}, &error)
                               : reader.Open(o.inputs[0], &error);
    if (!opened) Fail(reader.Truncated() ? kExitNothingDecoded : kExitFailure, error);
    if (!o.sizeGiven) {
      o.width = reader.Width();
      o.height = reader.Height();
    }
  }
#else
  if (o.cameraWidth > 0 || o.cameraFps > 0) Fail(kExitUsage, "this build reads no camera");
#endif

  // The plugin reads FX_DEMO_CLOCK once per process, so it is set before loading.
  if (o.hostClock) SetEnvironment("FX_DEMO_CLOCK", "1");

  std::unique_ptr<hostkit::Plugin> plugin =
      LoadEffect(o.plugin, "plugin not found: " + PlacesText(pluginPlaces) + " (build it, or give --plugin PATH)");
  const std::vector<hostkit::ParamInfo> params = plugin->DescribeParameters();
  const Settings settings = ResolveParams(params, o.params, "");
  if (o.frei0rParams) {
    if (!o.mask.empty() && o.mask != "auto") Fail(kExitUsage, "the frei0r module takes --mask auto or none, not a mask file");
    if (!o.maskParams.empty()) Fail(kExitUsage, "the frei0r module takes no --mask-param");
    if (!(o.bpm >= 1 && o.bpm <= 1000)) Fail(kExitUsage, "the frei0r module takes --bpm 1 to 1000");
    std::vector<float> values;
    for (const auto& p : params) values.push_back(p.defaultValue);
    for (const auto& [p, v] : settings) values[p->index] = v;
    std::printf("%s\n", qelfrei0r::FilterParams(params, values, o.bpm, o.mask == "auto").c_str());
    return 0;
  }

  // The person matte: the matte plugin, chained before the effect (auto), or a
  // mask file read in step with the input.
  std::unique_ptr<hostkit::Plugin> mattePlugin;
  std::vector<hostkit::ParamInfo> matteParams;
  Settings matteSettings;
  if (o.mask == "auto") {
    // Next to the effect, else where an install puts it.
    const std::vector<std::string> places =
        o.maskPlugin.empty() ? PluginPlaces(kMattePluginFile, {fs::path(o.plugin).parent_path().string()})
                             : std::vector<std::string>{o.maskPlugin};
    o.maskPlugin = FirstExisting(places);
    mattePlugin = LoadEffect(o.maskPlugin, "matte plugin not found: " + PlacesText(places) +
                                               " (--mask auto needs it; build it, or give --mask-plugin PATH)");
    job.matteName = mattePlugin->Identity()->name;
    matteParams = mattePlugin->DescribeParameters();
    matteSettings = ResolveParams(matteParams, o.maskParams, " in " + job.matteName);
  }
  if (o.listParams) {
    ListParams(*plugin);
    if (mattePlugin) {
      std::printf("\n--mask-param (before the effect):\n");
      ListParams(*mattePlugin);
    }
    return 0;
  }
  MaskFile maskFile;
  if (!o.mask.empty() && o.mask != "auto") OpenMaskFile(o.mask, &maskFile);

  // The input picture's size, where it is known before the first frame.
  job.synthW = o.inputWidth > 0 ? o.inputWidth : o.width;
  job.synthH = o.inputHeight > 0 ? o.inputHeight : o.height;
  job.pictureW = job.synthW, job.pictureH = job.synthH;
#if defined(QELRENDER_HAVE_VIDEO)
  if (job.clipInput) job.pictureW = reader.Width(), job.pictureH = reader.Height();
#endif
  if (!job.inputFiles.empty()) {
    hostkit::Picture first;
    if (!hostkit::ReadPicture(job.inputFiles[0], &first, &error)) Fail(kExitFailure, error);
    job.pictureW = first.width;
    job.pictureH = first.height;
  }
  job.maskSizeError = "the mask " + o.mask + " is " + SizeText(maskFile.Width(), maskFile.Height()) +
                      ", the input is ";
  if (maskFile.Width() > 0 && (maskFile.Width() != job.pictureW || maskFile.Height() != job.pictureH))
    Fail(kExitFailure, job.maskSizeError + SizeText(job.pictureW, job.pictureH) + ": they must have the same size");

  // --window: the window's context is the one the plugins draw on; files are
  // written only when an output is named.
  std::unique_ptr<hostkit::GlContext> context;
  if (o.window) {
    std::unique_ptr<LiveWindow> opened = LiveWindow::Open(o.width, o.height, &error);
    if (!opened) Fail(kExitFailure, "--window: " + error);
    job.window = opened.get();
    context = std::move(opened);
  } else {
    context = hostkit::CreateHeadlessContext(&error);
  }
  if (!context) Fail(kExitFailure, "no OpenGL 4.1 core context: " + error);
  job.writeFiles = !o.window || !o.output.empty() || o.outGiven;

  std::error_code ec;
  if (job.clipPath.empty() && job.writeFiles) {
    fs::create_directories(fs::path(o.outDir), ec);
    if (ec) Fail(kExitFailure, "cannot create output folder " + o.outDir + ": " + ec.message());
  } else if (fs::path(job.clipPath).has_parent_path()) {
    fs::create_directories(fs::path(job.clipPath).parent_path(), ec);
  }

  job.context = context.get();
  job.plugin = plugin.get();
  job.params = &params;
  job.settings = &settings;
  job.mattePlugin = mattePlugin.get();
  job.matteParams = &matteParams;
  job.matteSettings = &matteSettings;
  job.maskFile = &maskFile;
  return Render(job);
}
