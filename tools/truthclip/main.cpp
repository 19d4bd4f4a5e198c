// qeltruth: writes the frames of a truth clip and their truth masks as
// numbered pictures in one folder, for scoring person mattes against a known
// answer (see hostkit/truth_clip.h for what the clip holds).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "hostkit/picture_io.h"
#include "hostkit/truth_clip.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;
constexpr int kMaxSide = 8192;
// The largest index any frame may have, so that %04d in Numbered always gives exactly four digits;
// the check after option parsing applies it to the last frame rather than to --first-frame alone.
constexpr int kMaxFrameIndex = 9999;  // file names hold four digits

void PrintHelp() {
  std::printf(
      "Usage: qeltruth --out DIR [options]\n"
      "\n"
      "Writes a clip with a known person matte: a walking figure in a textured room\n"
      "(or before a photograph) seen by a still camera, with sensor noise, a slow brightness drift and a soft\n"
      "cast shadow that is not part of the person. For every frame K it writes\n"
      "DIR/frame_KKKK.%s (opaque RGB) and DIR/truth_KKKK.%s (grey: 255 where the\n"
      "figure covers at least half the pixel, else 0). DIR is created if needed;\n"
      "nothing is written outside it.\n"
      "\n"
      "Options:\n"
      "  --out DIR          output folder (required)\n"
      "  --size WxH         picture size (default 320x180)\n"
      "  --start MODE       empty: the room alone for the first seconds, then the\n"
      "                     figure walks in (default); figure: the figure stands in\n"
      "                     the room from frame 0, then walks away\n"
      "  --frames N         frames to write (default 240)\n"
      "  --first-frame K    index of the first frame (default 0)\n"
      "  --seed S           room layout, colours and noise (default 1)\n"
      "  --fps FPS          frames per second of the clip's clock (default 30)\n"
      "  --noise SIGMA      sensor noise in 1/255 steps (default 2.5)\n"
      "  --drift FRACTION   brightness swing up and down (default 0.04)\n"
      "  --shadow FRACTION  light taken by the cast shadow at its core (default 0.45)\n"
      "  --empty-seconds S  empty start: how long the room is empty (default 2.5)\n"
      "  --background FILE  a photograph (PNG) behind the figure in place of the room,\n"
      "                     scaled to cover the picture and cropped about its middle\n"
      "  --figure-scale F   the figure's height as a factor on the usual 0.62 picture\n"
      "                     heights (default 1)\n"
      "  --speed F          factor on the walk, pace and stride (default 1)\n"
      "  --cloth LOOK       classic: striped shirt and checked trousers (default);\n"
      "                     stripes: fine stripes on the shirt, coarse on the trousers;\n"
      "                     plain: one flat colour per body part\n"
      "  --camouflage F     plain cloth: 0 fixed colours (default), 1 the background's\n"
      "                     mean colour across the height each garment passes\n"
      "  --stop-at S        the figure stands still from S seconds of the clip ...\n"
      "  --stop-for S       ... for S seconds, then walks on (default: no stop)\n"
      "  --quiet            no summary line\n"
      "  --help             this text\n"
      "\n"
      "Exit status: 0 success, 1 usage error, 2 a file could not be read or written.\n",
      hostkit::DefaultPictureExtension(), hostkit::DefaultPictureExtension());
}

// Exits with kExitUsage and never returns, so ParseInt, ParseFloat and the value lambda need no
// return path after calling it.
[[noreturn]] void Usage(const std::string& message) {
  std::fprintf(stderr, "qeltruth: %s (see --help)\n", message.c_str());
  std::exit(kExitUsage);
}

// Rejects empty text, trailing characters ("12abc" leaves end at 'a'), out-of-range overflow, and
// values outside [lo, hi]; strtol still skips leading whitespace, so " 12" is accepted.
long ParseInt(const std::string& option, const std::string& text, long lo, long hi) {
  // strtol only sets errno on failure, so a stale nonzero value from earlier code would wrongly
  // reject valid input without this reset.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
    Usage(option + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
          ", not \"" + text + "\"");
  return v;
}

float ParseFloat(const std::string& option, const std::string& text, float lo, float hi) {
  errno = 0;
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  // Unlike ParseInt, this also needs isfinite, because strtof accepts "inf" and "nan"; a NaN would
  // otherwise pass, since comparisons with NaN are false.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < lo || v > hi)
    Usage(option + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi) +
          ", not \"" + text + "\"");
  return v;
}

// Builds DIR/stem_KKKK.ext, so stem "truth" and k 7 give truth_0007 with the default picture
// extension; snprintf truncates rather than overflows if the name outgrows the 64-byte buffer.
std::string Numbered(const std::string& dir, const char* stem, int k) {
  char name[64];
  std::snprintf(name, sizeof name, "%s_%04d.%s", stem, k, hostkit::DefaultPictureExtension());
  return (std::filesystem::path(dir) / name).string();
}

}  // namespace

// Options fill a TruthClipSpec whose fields keep their defaults unless set; a repeated option
// simply overwrites, so the last one wins.
int main(int argc, char** argv) {
  hostkit::TruthClipSpec clip;
  std::string outDir;
  long frames = 240, first = 0;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument and advances i, so the loop does not read that value again as an
    // option; a missing value is a usage error.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(a + " needs a value");
      return argv[++i];
    };
    // Options before --help have already been checked, and any error among them exits first;
    // options after it are never read.
    if (a == "--help" || a == "-h") {
      PrintHelp();
      return 0;
    } else if (a == "--out") {
      outDir = value();
    } else if (a == "--size") {
      const std::string v = value();
      // The text is split at the first 'x', so "320x180" gives 320 and 180; "320x" leaves an empty
      // height that ParseInt rejects.
      const size_t x = v.find('x');
      if (x == std::string::npos) Usage("--size takes WxH, such as 320x180");
      clip.width = static_cast<int>(ParseInt("--size", v.substr(0, x), 1, kMaxSide));
      clip.height = static_cast<int>(ParseInt("--size", v.substr(x + 1), 1, kMaxSide));
    } else if (a == "--start") {
      const std::string v = value();
      if (v == "empty") clip.start = hostkit::TruthStart::EmptyStage;
      else if (v == "figure") clip.start = hostkit::TruthStart::FigureFromStart;
      else Usage("--start takes empty or figure, not \"" + v + "\"");
    } else if (a == "--frames") {
      // With --first-frame 0 the last index is frames - 1, so up to kMaxFrameIndex + 1 frames fit;
      // the combined limit is checked after the loop.
      frames = ParseInt(a, value(), 1, kMaxFrameIndex + 1);
    } else if (a == "--first-frame") {
      first = ParseInt(a, value(), 0, kMaxFrameIndex);
    } else if (a == "--seed") {
      // The range is capped at 0x7fffffff so it fits a long of any width the language allows
      // before being cast to the unsigned seed.
      clip.seed = static_cast<uint32_t>(ParseInt(a, value(), 0, 0x7fffffffL));
    } else if (a == "--fps") {
      clip.fps = ParseFloat(a, value(), 1.0f, 1000.0f);
    } else if (a == "--noise") {
      clip.noiseSigma = ParseFloat(a, value(), 0.0f, 64.0f);
    } else if (a == "--drift") {
      clip.driftAmplitude = ParseFloat(a, value(), 0.0f, 0.5f);
    } else if (a == "--shadow") {
      clip.shadowStrength = ParseFloat(a, value(), 0.0f, 1.0f);
    } else if (a == "--empty-seconds") {
      clip.emptySeconds = ParseFloat(a, value(), 0.0f, 3600.0f);
    } else if (a == "--background") {
      const std::string path = value();
      auto photo = std::make_shared<hostkit::Picture>();
      std::string error;
      // The picture is read as soon as the option is seen: a read failure exits with status 2,
      // while a readable file with no pixels counts as a usage error (status 1).
      if (!hostkit::ReadPicture(path, photo.get(), &error)) {
        std::fprintf(stderr, "qeltruth: %s\n", error.c_str());
        return kExitFailure;
      }
      if (photo->Empty()) Usage("the background " + path + " has no pixels");
      // The shared_ptr is moved into the spec, so a later --background replaces this picture.
      clip.background = std::move(photo);
    } else if (a == "--figure-scale") {
      clip.figureScale = ParseFloat(a, value(), 0.05f, 4.0f);
    } else if (a == "--speed") {
      clip.speed = ParseFloat(a, value(), 0.01f, 20.0f);
    } else if (a == "--cloth") {
      const std::string v = value();
      if (v == "classic") clip.cloth = hostkit::FigureCloth::kClassic;
      else if (v == "stripes") clip.cloth = hostkit::FigureCloth::kStripes;
      else if (v == "plain") clip.cloth = hostkit::FigureCloth::kPlain;
      else Usage("--cloth takes classic, stripes or plain, not \"" + v + "\"");
    } else if (a == "--camouflage") {
      clip.camouflage = ParseFloat(a, value(), 0.0f, 1.0f);
    } else if (a == "--stop-at") {
      clip.stopAtSeconds = ParseFloat(a, value(), 0.0f, 3600.0f);
    } else if (a == "--stop-for") {
      clip.stopForSeconds = ParseFloat(a, value(), 0.0f, 3600.0f);
    } else if (a == "--quiet") {
      quiet = true;
    } else {
      Usage("unknown option \"" + a + "\"");
    }
  }
  // This runs only after all arguments are read, because --first-frame and --frames may come in
  // either order; for example, 9990 and 20 would end at 10009 and are rejected.
  if (outDir.empty()) Usage("--out DIR is required");
  if (first + frames - 1 > kMaxFrameIndex)
    Usage("the last frame index may be at most " + std::to_string(kMaxFrameIndex));

  std::error_code ec;
  // The error_code overload reports failure instead of throwing; is_directory also catches an
  // existing path that is not a folder.
  std::filesystem::create_directories(outDir, ec);
  if (ec || !std::filesystem::is_directory(outDir)) {
    std::fprintf(stderr, "qeltruth: cannot create the folder %s\n", outDir.c_str());
    return kExitFailure;
  }
  long personPixels = 0;
  // k never exceeds kMaxFrameIndex, so the casts to int below cannot overflow.
  for (long k = first; k < first + frames; ++k) {
    const hostkit::TruthFrame f = hostkit::RenderTruthFrame(clip, static_cast<int>(k));
    std::string error;
    // The frame is written before its truth mask; because || short-circuits, a failed frame write
    // skips the mask, and files already written for earlier indices stay on disk.
    if (!hostkit::WritePicture(Numbered(outDir, "frame", static_cast<int>(k)), f.picture, &error) ||
        !hostkit::WriteGreyPicture(Numbered(outDir, "truth", static_cast<int>(k)), clip.width,
                                   clip.height, f.truth, &error)) {
      std::fprintf(stderr, "qeltruth: %s\n", error.c_str());
      return kExitFailure;
    }
    // Counts every nonzero mask byte as a person pixel; the totals feed the summary percentage.
    for (uint8_t t : f.truth) personPixels += t != 0;
  }
  // The percentage is person pixels over frames × width × height; for example, 240 frames at
  // 320x180 give 13,824,000 pixels. The product is formed in double because 10000 frames at
  // 8192x8192 would overflow a 32-bit long.
  if (!quiet)
    std::printf("qeltruth: %ld frames %dx%d (%s start, seed %u) -> %s; person %.1f%% of the pixels\n",
                frames, clip.width, clip.height,
                clip.start == hostkit::TruthStart::EmptyStage ? "empty" : "figure", clip.seed,
                outDir.c_str(),
                100.0 * static_cast<double>(personPixels) /
                    (static_cast<double>(frames) * clip.width * clip.height));
  return 0;
}
