// qelrender: hosts an FFGL 2 effect plugin the way a video host does (loads the
// library, drives plugMain on a headless OpenGL 4.1 core context) and writes
// the frames it draws as picture files.
#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "frei0r/frei0r_rules.h"
#include "hostkit/gl_context.h"
#include "hostkit/gl_state.h"
#include "hostkit/host_gl.h"
#include "hostkit/picture_io.h"
#include "hostkit/plugin.h"
#include "hostkit/synthetic_input.h"
#include "live_window.h"
#include "person_mask.h"
#if defined(QELRENDER_HAVE_VIDEO)
#include "video_io.h"
#endif

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr const char* kDefaultPluginFile = "QelVantrel.dll";
constexpr const char* kMattePluginFile = "QelMatte.dll";
#else
constexpr const char* kDefaultPluginFile = "QelVantrel.so";
constexpr const char* kMattePluginFile = "QelMatte.so";
#endif

constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;
constexpr int kExitNothingDecoded = 3;  // the input is a video, but no frame of it decodes
constexpr int kExitInterrupted = 130;

#if defined(QELRENDER_HAVE_VIDEO)
constexpr bool kHaveVideo = true;
#else
constexpr bool kHaveVideo = false;
#endif

// Set by Ctrl-C: the frame in hand is finished, the file closed properly.
volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void OnInterrupt(int) {
  gInterrupted = 1;
  std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends at once
}

struct Options {
  std::string plugin;
  int frames = 48;
  bool framesGiven = false;
  int firstFrame = 0;
  int warmup = 0;  // frames rendered, not written, before the first written one
  int width = 640;
  int height = 360;
  bool sizeGiven = false;
  int inputWidth = 0;  // synthetic input size; 0 = the output size
  int inputHeight = 0;
  bool exactTexture = false;  // input texture allocated at the picture size
  std::string outDir = "out";
  std::string pattern;  // default: frame_%04d.<ext>
  std::string output;   // -o: a clip (.mp4, .mov, .webm) or a picture pattern
  std::string codec;
  std::string matte = "black";
  std::vector<std::pair<std::string, std::string>> params;
  std::string mask;         // "" none, "auto" the matte plugin, else a mask file
  std::string maskPlugin;   // the matte plugin for --mask auto; "" = next to --plugin
  std::vector<std::pair<std::string, std::string>> maskParams;
  double bpm = 120.0;
  int beatsPerBar = 4;
  double fps = 30.0;
  double startTime = 0.0;
  std::vector<std::string> inputs;
  bool inputPremultiplied = false;
  hostkit::ViewBackground view = hostkit::ViewBackground::kNone;
  bool hostClock = true;
  bool strictState = false;
  bool listParams = false;
  bool quiet = false;
  bool frei0rParams = false;  // --frei0r-params: print ffmpeg's filter_params and exit
  // The live window and camera input.
  bool window = false;
  bool outGiven = false;  // --out or --pattern: with --window, files are written only then
  int cameraWidth = 0, cameraHeight = 0;
  double cameraFps = 0;
};

void PrintHelp() {
  std::printf(
      "Usage: qelrender [options] [input clip | input pictures...] [-o OUTPUT]\n"
      "\n"
      "Hosts an FFGL 2 effect plugin on a headless OpenGL 4.1 core context, the way a\n"
      "video host does, and writes the frames it draws.\n"
      "\n"
      "Input: without pictures, a built-in animated figure over a transparent ground.\n"
      "Pictures (PNG or PAM, straight alpha as the files store it) are premultiplied,\n"
      "used in the order given and looped; a name with * or ? is expanded (sorted).\n"
      "Any other file (MP4, MOV, MKV, WebM, ProRes 4444 and VP9 with alpha, an image\n"
      "sequence such as shot_%%04d.png) is read with FFmpeg's libraries: every frame\n"
      "in order, the host clock following the file's timestamps.\n"
      "\n"
      "Output, chosen by name as ffmpeg does (-o):\n"
      "  clip.mp4             H.264, composited over --matte (no alpha)\n"
      "  clip.mov             ProRes 4444 with alpha (--codec png: QuickTime PNG)\n"
      "  clip.webm            VP9 with alpha\n"
      "  dir/frame_%%04d.png   one picture per frame, as --out and --pattern\n"
      "The input's audio is copied into .mp4, .mov and .webm when the container takes\n"
      "its codec. Ctrl-C stops after the current frame and closes the file properly.\n"
      "\n"
      "Options:\n"
      "  -o, --output FILE    the clip or picture pattern to write (see above)\n"
      "  --codec NAME         h264 (.mp4), prores or png (.mov), vp9 (.webm)\n"
      "  --matte COLOUR       what .mp4 frames are put over: RRGGBB or black, white,\n"
      "                       grey, green, blue (default black)\n"
      "  --mask auto          find the person with the matte plugin (%s next to the\n"
      "                       effect plugin), run before the effect on each frame as a\n"
      "                       host chain does: the effect's input alpha is the person.\n"
      "                       It learns the empty scene of a static camera over the\n"
      "                       first 1-2 s (use --warmup to leave those frames out)\n"
      "  --mask FILE          the person from a mask file, frame by frame with the input:\n"
      "                       a clip, a sequence (mask_%%04d.png), pictures (m_*.png)\n"
      "                       or one picture for every frame. Its alpha is the person,\n"
      "                       or its luma when its first frame is opaque everywhere.\n"
      "                       It must have the input's size and enough frames\n"
      "  --mask none          the input's own alpha (default)\n"
      "  --mask-plugin PATH   the matte plugin for --mask auto (implies it)\n"
      "  --mask-param NAME=VALUE  set a matte plugin parameter, as --param (repeatable)\n"
      "  --plugin PATH        plugin library (default: %s next to qelrender)\n"
      "  --frames N           frames to render (default 48; a clip: all of it)\n"
      "  --first-frame K      index of the first frame: shifts the clock and the\n"
      "                       built-in figure's animation (default 0)\n"
      "  --warmup N           render N frames before --first-frame without writing\n"
      "                       them, so that smoothing and motion have settled\n"
      "                       (needs --first-frame of N or more; default 0)\n"
      "  --size WxH           output viewport (default 640x360; a clip: its size)\n"
      "  --input-size WxH     size of the built-in figure (default: the output size)\n"
      "  --exact-texture      allocate the input texture at the picture size (default:\n"
      "                       next power of two, as many hosts do)\n"
      "  --param NAME=VALUE   set a parameter; NAME is the plugin's name or display name\n"
      "                       (Bg_Hue or \"Bg Hue\"), VALUE a number in the parameter's\n"
      "                       range, an option label or index, or on/off (repeatable)\n"
      "  --bpm BPM            host tempo (default 120)\n"
      "  --beats-per-bar N    beats in one bar for the bar phase (default 4)\n"
      "  --fps FPS            frame rate of the host clock for pictures (default 30)\n"
      "  --start-time SEC     host time of frame 0 (default 0)\n"
      "  --out DIR            output folder (default out)\n"
      "  --pattern NAME       file name; %%d or %%0Nd takes the frame index\n"
      "                       (default frame_%%04d.%s)\n"
      "  --view MODE          raw (default: the premultiplied framebuffer as it is),\n"
      "                       black or checker (composited, opaque, for viewing)\n"
      "  --premultiplied      input pictures already hold premultiplied colour\n"
      "  --wall-clock         do not set FX_DEMO_CLOCK: the effect animates on its own\n"
      "                       wall clock instead of the host clock (not reproducible)\n"
      "  --strict-state       fail when a plugin call leaves the GL state changed\n"
      "                       (default: warn once per difference)\n"
      "  --list-params        list the plugin's parameters (and with --mask auto the\n"
      "                       matte plugin's) and exit\n"
      "  --frei0r-params \"NAME=VALUE,...\"  print the filter_params of ffmpeg's frei0r\n"
      "                       filter for these settings (as --param; also BPM=, Mask=auto)\n"
      "                       with every other slot at its default, and exit:\n"
      "                       ffmpeg -i in.mp4 -vf \"frei0r=filter_name=qelvantrel:\n"
      "                       filter_params=$(qelrender --frei0r-params Material=Sparks)\"\n"
      "  --quiet              no progress output\n"
      "  --help               this text\n"
      "\n"
      "Damage in a clip is decoded past as ffmpeg does: damaged packets are skipped,\n"
      "repaired frames kept, and the end says how many and where the first was, and\n"
      "whether the file ends early.\n"
      "\n"
      "Exit status: 0 success (also with damage decoded past), 1 usage error,\n"
      "2 failure (plugin, GL, a file that cannot be read or written, with the\n"
      "system's reason: the frames before the fault are kept), 3 the input is a\n"
      "video but no frame of it could be decoded, 130 stopped by Ctrl-C.\n",
      kMattePluginFile, kDefaultPluginFile, hostkit::DefaultPictureExtension());
  std::fputs(qelrender::WindowHelp().c_str(), stdout);
}

[[noreturn]] void Fail(int code, const std::string& message) {
  std::fprintf(stderr, "qelrender: %s\n", message.c_str());
  std::exit(code);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Lower case, '_' as ' ', no surrounding blanks: "Bg_Hue" and "bg hue" meet.
std::string Normalised(const std::string& s) {
  std::string n = Lower(s);
  std::replace(n.begin(), n.end(), '_', ' ');
  const size_t a = n.find_first_not_of(' ');
  const size_t b = n.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : n.substr(a, b - a + 1);
}

bool ParseInt(const std::string& s, int* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (errno || *end != '\0' || v < -1000000000L || v > 1000000000L) return false;
  *out = static_cast<int>(v);
  return true;
}

bool ParseDouble(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  if (errno || *end != '\0') return false;
  *out = v;
  return true;
}

bool ParseSize(const std::string& s, int* w, int* h) {
  const size_t x = s.find_first_of("xX");
  if (x == std::string::npos) return false;
  return ParseInt(s.substr(0, x), w) && ParseInt(s.substr(x + 1), h) && *w > 0 && *h > 0 &&
         *w <= 16384 && *h <= 16384;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::string value;
    bool hasValue = false;
    if (a.rfind("--", 0) == 0) {
      const size_t eq = a.find('=');
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
        hasValue = true;
      }
    }
    auto next = [&]() -> std::string {
      if (hasValue) return value;
      if (i + 1 >= args.size()) Fail(kExitUsage, a + " needs a value (see --help)");
      return args[++i];
    };
    auto flag = [&]() {
      if (hasValue) Fail(kExitUsage, a + " takes no value");
    };
    if (a == "--help" || a == "-h") {
      PrintHelp();
      std::exit(0);
    } else if (a == "--plugin") {
      o.plugin = next();
    } else if (a == "--frames") {
      if (!ParseInt(next(), &o.frames) || o.frames < 1) Fail(kExitUsage, "--frames needs a count of at least 1");
      o.framesGiven = true;
    } else if (a == "--first-frame") {
      if (!ParseInt(next(), &o.firstFrame) || o.firstFrame < 0) Fail(kExitUsage, "--first-frame needs an index of 0 or more");
    } else if (a == "--warmup") {
      if (!ParseInt(next(), &o.warmup) || o.warmup < 0) Fail(kExitUsage, "--warmup needs a count of 0 or more");
    } else if (a == "--size") {
      if (!ParseSize(next(), &o.width, &o.height)) Fail(kExitUsage, "--size needs WIDTHxHEIGHT of at least 1x1, e.g. 640x360");
      o.sizeGiven = true;
    } else if (a == "--input-size") {
      if (!ParseSize(next(), &o.inputWidth, &o.inputHeight)) Fail(kExitUsage, "--input-size needs WIDTHxHEIGHT");
    } else if (a == "--exact-texture") {
      flag();
      o.exactTexture = true;
    } else if (a == "--param") {
      const std::string p = next();
      const size_t eq = p.find('=');
      if (eq == std::string::npos || eq == 0) Fail(kExitUsage, "--param needs NAME=VALUE, got \"" + p + "\"");
      o.params.emplace_back(p.substr(0, eq), p.substr(eq + 1));
    } else if (a == "--bpm") {
      if (!ParseDouble(next(), &o.bpm) || !(o.bpm > 0 && o.bpm < 10000)) Fail(kExitUsage, "--bpm needs a tempo above 0");
    } else if (a == "--beats-per-bar") {
      if (!ParseInt(next(), &o.beatsPerBar) || o.beatsPerBar < 1) Fail(kExitUsage, "--beats-per-bar needs a count of at least 1");
    } else if (a == "--fps") {
      if (!ParseDouble(next(), &o.fps) || !(o.fps > 0 && o.fps < 10000)) Fail(kExitUsage, "--fps needs a frame rate above 0");
    } else if (a == "--start-time") {
      if (!ParseDouble(next(), &o.startTime) || !std::isfinite(o.startTime)) Fail(kExitUsage, "--start-time needs seconds");
    } else if (a == "--out") {
      o.outDir = next();
      o.outGiven = true;
    } else if (a == "--pattern") {
      o.pattern = next();
      o.outGiven = true;
    } else if (a == "-o" || a == "--output") {
      o.output = next();
    } else if (a == "--codec") {
      o.codec = next();
    } else if (a == "--matte") {
      o.matte = next();
    } else if (a == "--mask") {
      o.mask = next();
      if (o.mask.empty()) Fail(kExitUsage, "--mask is auto, none or a file");
      if (Lower(o.mask) == "none") o.mask.clear();
      if (Lower(o.mask) == "auto") o.mask = "auto";
    } else if (a == "--mask-plugin") {
      o.maskPlugin = next();
    } else if (a == "--mask-param") {
      const std::string p = next();
      const size_t eq = p.find('=');
      if (eq == std::string::npos || eq == 0) Fail(kExitUsage, "--mask-param needs NAME=VALUE, got \"" + p + "\"");
      o.maskParams.emplace_back(p.substr(0, eq), p.substr(eq + 1));
    } else if (a == "--view") {
      const std::string v = Lower(next());
      if (v == "raw") o.view = hostkit::ViewBackground::kNone;
      else if (v == "black") o.view = hostkit::ViewBackground::kBlack;
      else if (v == "checker") o.view = hostkit::ViewBackground::kChecker;
      else Fail(kExitUsage, "--view is raw, black or checker");
    } else if (a == "--premultiplied") {
      flag();
      o.inputPremultiplied = true;
    } else if (a == "--wall-clock") {
      flag();
      o.hostClock = false;
    } else if (a == "--strict-state") {
      flag();
      o.strictState = true;
    } else if (a == "--frei0r-params") {
      // NAME=VALUE items, ',' between them; BPM and Mask are the frei0r module's own.
      const std::string list = next();
      size_t at = 0;
      while (at <= list.size() && !list.empty()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0) Fail(kExitUsage, "--frei0r-params needs NAME=VALUE,..., got \"" + item + "\"");
        const std::string name = item.substr(0, eq), value = item.substr(eq + 1);
        if (Lower(name) == "bpm") {
          if (!ParseDouble(value, &o.bpm) || !(o.bpm >= 1 && o.bpm <= 1000)) Fail(kExitUsage, "BPM is 1 to 1000 in the frei0r module, not \"" + value + "\"");
        } else if (Lower(name) == "mask") {
          if (Lower(value) != "auto" && Lower(value) != "none") Fail(kExitUsage, "Mask is auto or none in the frei0r module, not \"" + value + "\"");
          o.mask = Lower(value) == "auto" ? "auto" : "";
        } else {
          o.params.emplace_back(name, value);
        }
        at = comma + 1;
      }
      o.frei0rParams = true;
    } else if (a == "--list-params") {
      flag();
      o.listParams = true;
    } else if (a == "--quiet") {
      flag();
      o.quiet = true;
    } else if (a == "--window") {
      flag();
      o.window = true;
    } else if (a == "--camera-size") {
      if (!ParseSize(next(), &o.cameraWidth, &o.cameraHeight)) Fail(kExitUsage, "--camera-size needs WIDTHxHEIGHT, e.g. 1280x720");
    } else if (a == "--camera-fps") {
      if (!ParseDouble(next(), &o.cameraFps) || !(o.cameraFps > 0 && o.cameraFps <= 1000)) Fail(kExitUsage, "--camera-fps needs a frame rate above 0");
    } else if (a.rfind("-", 0) == 0 && a.size() > 1) {
      Fail(kExitUsage, "unknown option " + a + " (see --help)");
    } else {
      o.inputs.push_back(args[i]);
    }
  }
  return o;
}

std::string ExecutableFolder() {
#if defined(_WIN32)
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  const std::u8string dir = fs::path(buffer).parent_path().u8string();
  return dir.empty() ? std::string(".") : std::string(dir.begin(), dir.end());
#else
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
#endif
}

void SetEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

// '*' and '?' over one file name.
bool WildcardMatch(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*')
    return WildcardMatch(pattern + 1, name) || (*name && WildcardMatch(pattern, name + 1));
  if (*name == '\0') return false;
  return (*pattern == '?' || *pattern == *name) && WildcardMatch(pattern + 1, name + 1);
}

std::vector<std::string> ExpandInputs(const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const std::string& in : inputs) {
    const fs::path p(in);
    const std::string name = p.filename().string();
    if (name.find_first_of("*?") == std::string::npos) {
      files.push_back(in);
      continue;
    }
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::vector<std::string> matched;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (entry.is_regular_file() && WildcardMatch(name.c_str(), entry.path().filename().string().c_str()))
        matched.push_back((p.has_parent_path() ? dir / entry.path().filename() : entry.path().filename()).string());
    }
    if (ec) Fail(kExitFailure, "cannot list folder " + dir.string() + ": " + ec.message());
    if (matched.empty()) Fail(kExitFailure, "no input file matches " + in);
    std::sort(matched.begin(), matched.end());
    files.insert(files.end(), matched.begin(), matched.end());
  }
  return files;
}

// The frame index put into a name pattern: the first %d or %0Nd.
bool FormatName(const std::string& pattern, int index, std::string* out) {
  const size_t pc = pattern.find('%');
  if (pc == std::string::npos) {
    *out = pattern;
    return true;
  }
  size_t i = pc + 1;
  int width = 0;
  bool zero = false;
  if (i < pattern.size() && pattern[i] == '0') {
    zero = true;
    ++i;
  }
  while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i])))
    width = width * 10 + (pattern[i++] - '0');
  if (i >= pattern.size() || pattern[i] != 'd' || width > 12) return false;
  if (pattern.find('%', i + 1) != std::string::npos) return false;
  std::string number = std::to_string(index);
  if (static_cast<int>(number.size()) < width)
    number.insert(0, static_cast<size_t>(width) - number.size(), zero ? '0' : ' ');
  *out = pattern.substr(0, pc) + number + pattern.substr(i + 1);
  return true;
}

const hostkit::ParamInfo* FindParam(const std::vector<hostkit::ParamInfo>& list, const std::string& name) {
  for (const auto& p : list)
    if (p.name == name) return &p;
  for (const auto& p : list)
    if (!p.displayName.empty() && p.displayName == name) return &p;
  const std::string n = Normalised(name);
  for (const auto& p : list)
    if (Normalised(p.name) == n || (!p.displayName.empty() && Normalised(p.displayName) == n)) return &p;
  return nullptr;
}

std::string NumberText(float v) {
  char s[32];
  std::snprintf(s, sizeof s, "%g", static_cast<double>(v));
  return s;
}

// The float a host sends for VALUE, or an error message.
bool ParamValue(const hostkit::ParamInfo& p, const std::string& text, float* out, std::string* error) {
  if (p.type == ffgl::kTypeOption) {
    const std::string n = Normalised(text);
    for (size_t k = 0; k < p.optionLabels.size(); ++k) {
      if (Normalised(p.optionLabels[k]) == n) {
        *out = k < p.optionValues.size() ? p.optionValues[k] : static_cast<float>(k);
        return true;
      }
    }
    int index = 0;
    if (ParseInt(text, &index) && index >= 0 && static_cast<size_t>(index) < p.optionLabels.size()) {
      *out = static_cast<float>(index) == p.optionValues[static_cast<size_t>(index)]
                 ? static_cast<float>(index)
                 : p.optionValues[static_cast<size_t>(index)];
      return true;
    }
    std::string labels;
    for (size_t k = 0; k < p.optionLabels.size(); ++k)
      labels += (k ? ", " : "") + std::to_string(k) + " \"" + p.optionLabels[k] + "\"";
    *error = "\"" + text + "\" is not an option of " + p.name + " (" + labels + ")";
    return false;
  }
  if (p.type == ffgl::kTypeBoolean || p.type == ffgl::kTypeEvent) {
    const std::string v = Lower(text);
    if (v == "on" || v == "true" || v == "yes" || v == "1") { *out = 1.0f; return true; }
    if (v == "off" || v == "false" || v == "no" || v == "0") { *out = 0.0f; return true; }
    *error = p.name + " is on or off, not \"" + text + "\"";
    return false;
  }
  double v = 0;
  if (!ParseDouble(text, &v)) {
    *error = p.name + " needs a number, not \"" + text + "\"";
    return false;
  }
  *out = static_cast<float>(v);
  return true;
}

void ListParams(const hostkit::Plugin& plugin) {
  const auto id = plugin.Identity();
  if (id)
    std::printf("%s \"%s\" (%s), FFGL %u.%u\n", id->uniqueId.c_str(), id->name.c_str(),
                id->type == ffgl::kPluginTypeEffect ? "effect" : id->type == ffgl::kPluginTypeSource ? "source" : "mixer",
                id->apiMajor, id->apiMinor);
  const auto list = plugin.DescribeParameters();
  std::printf("%-3s %-14s %-15s %-9s %-20s %s\n", "#", "name", "display name", "type", "default",
              "range or options");
  for (const auto& p : list) {
    std::string def = NumberText(p.defaultValue);
    std::string range = p.hasRange ? NumberText(p.min) + " .. " + NumberText(p.max) : "";
    if (p.type == ffgl::kTypeOption) {
      const size_t k = static_cast<size_t>(std::lround(p.defaultValue));
      if (k < p.optionLabels.size()) def += " \"" + p.optionLabels[k] + "\"";
      range.clear();
      for (size_t e = 0; e < p.optionLabels.size(); ++e)
        range += (e ? ", " : "") + NumberText(e < p.optionValues.size() ? p.optionValues[e] : 0.0f) +
                 " \"" + p.optionLabels[e] + "\"";
    }
    std::printf("%-3u %-14s %-15s %-9s %-20s %s\n", p.index, p.name.c_str(), p.displayName.c_str(),
                hostkit::ParamTypeName(p.type), def.c_str(), range.c_str());
  }
}

using Settings = std::vector<std::pair<const hostkit::ParamInfo*, float>>;

// Every NAME=VALUE resolved against `params` before any GL work, so
// a typo fails fast.
Settings ResolveParams(const std::vector<hostkit::ParamInfo>& params,
                       const std::vector<std::pair<std::string, std::string>>& given,
                       const std::string& whose) {
  Settings settings;
  std::string error;
  for (const auto& [name, text] : given) {
    const hostkit::ParamInfo* p = FindParam(params, name);
    if (!p) {
      std::string names;
      for (const auto& q : params) names += (names.empty() ? "" : ", ") + q.name;
      Fail(kExitUsage, "no parameter \"" + name + "\"" + whose + " (parameters: " + names + ")");
    }
    float v = 0;
    if (!ParamValue(*p, text, &v, &error)) Fail(kExitUsage, error);
    if (p->hasRange && p->type != ffgl::kTypeOption && (v < p->min || v > p->max))
      std::fprintf(stderr, "qelrender: warning: %s = %g is outside its range %g .. %g\n", p->name.c_str(),
                   static_cast<double>(v), static_cast<double>(p->min), static_cast<double>(p->max));
    settings.emplace_back(p, v);
  }
  return settings;
}

// Loads an effect plugin for hosting, or ends with one line saying why not.
std::unique_ptr<hostkit::Plugin> LoadEffect(const std::string& path, const std::string& missing) {
  std::string error;
  if (!fs::exists(fs::path(path))) Fail(kExitFailure, missing);
  std::unique_ptr<hostkit::Plugin> plugin = hostkit::Plugin::Load(path, &error);
  if (!plugin) Fail(kExitFailure, error);
  const auto identity = plugin->Identity();
  if (!identity) Fail(kExitFailure, "plugin answers no identity (code 0): " + path);
  if (identity->type != ffgl::kPluginTypeEffect)
    Fail(kExitFailure, "\"" + identity->name + "\" is not an effect plugin");
  plugin->Initialise();
  return plugin;
}

// Linear filtering on a host texture (the intermediate one a chain hands on),
// as on the input texture; the binding is put back.
void FilterLinear(GLuint texture) {
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

bool Interactive() {
#if defined(_WIN32)
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(fileno(stdout)) != 0;
#endif
}

// Progress on a terminal: a bar with the frame count, frames per second and the
// time left when the total is known.
class Progress {
 public:
  Progress(bool show, int64_t total) : show_(show), total_(total), start_(Clock::now()) {}
  void Frame(int64_t done) {
    if (!show_) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const double fps = elapsed > 0 ? done / elapsed : 0.0;
    char line[160];
    if (total_ > 0) {
      constexpr int kWidth = 24;
      const int filled = static_cast<int>(std::min<int64_t>(kWidth, done * kWidth / total_));
      const double left = fps > 0 ? (total_ - done) / fps : 0.0;
      std::snprintf(line, sizeof line, "\r  [%s%s] %lld/%lld  %.1f fps  %d:%02d left ",
                    std::string(static_cast<size_t>(filled), '#').c_str(),
                    std::string(static_cast<size_t>(kWidth - filled), '.').c_str(),
                    static_cast<long long>(done), static_cast<long long>(total_), fps,
                    static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    } else {
      std::snprintf(line, sizeof line, "\r  frame %lld  %.1f fps ", static_cast<long long>(done), fps);
    }
    std::fputs(line, stdout);
    std::fflush(stdout);
    shown_ = true;
  }
  void End() {
    if (shown_) std::fputs("\n", stdout);
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool show_;
  int64_t total_;
  Clock::time_point start_;
  bool shown_ = false;
};

// A picture-file pattern (frame_%04d.png) or a clip name, as -o gives it.
bool IsPicturePattern(const std::string& name) {
  return name.find('%') != std::string::npos && hostkit::PictureFormatSupported(name);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = ParseOptions(argc, argv);
  if (o.plugin.empty()) o.plugin = (fs::path(ExecutableFolder()) / kDefaultPluginFile).string();
  if (!o.maskPlugin.empty() && o.mask.empty()) o.mask = "auto";
  if (!o.maskPlugin.empty() && o.mask != "auto") Fail(kExitUsage, "--mask-plugin goes with --mask auto");
  if (!o.maskParams.empty() && o.mask != "auto") Fail(kExitUsage, "--mask-param goes with --mask auto");
  if (o.warmup > o.firstFrame)
    Fail(kExitUsage, "--warmup " + std::to_string(o.warmup) + " needs --first-frame " +
                         std::to_string(o.warmup) + " or more (warm-up frames come before it)");

  // -o: a picture pattern becomes --out and --pattern; anything else is a clip.
  std::string clipPath;
  if (!o.output.empty()) {
    if (IsPicturePattern(o.output)) {
      const fs::path p(o.output);
      o.outDir = p.has_parent_path() ? p.parent_path().string() : ".";
      o.pattern = p.filename().string();
    } else {
#if defined(QELRENDER_HAVE_VIDEO)
      if (qelvideo::ContainerFor(o.output) == qelvideo::Container::kNone)
        Fail(kExitUsage, "cannot write \"" + o.output +
                             "\": name a .mp4, .mov or .webm clip or a picture pattern such as "
                             "out/frame_%04d." + hostkit::DefaultPictureExtension());
#else
      Fail(kExitUsage, "cannot write \"" + o.output + "\": this build writes no video, only " +
                           "picture patterns such as out/frame_%04d." + hostkit::DefaultPictureExtension());
#endif
      clipPath = o.output;
    }
  }
  [[maybe_unused]] uint8_t matte[3] = {0, 0, 0};
#if defined(QELRENDER_HAVE_VIDEO)
  if (!qelvideo::ParseColour(o.matte, matte))
    Fail(kExitUsage, "--matte is RRGGBB (e.g. 1a1a1a) or black, white, grey, green, blue, not \"" + o.matte + "\"");
#endif
  if (o.pattern.empty()) o.pattern = std::string("frame_%04d.") + hostkit::DefaultPictureExtension();
  if (clipPath.empty()) {
    std::string probe;
    if (!FormatName(o.pattern, 0, &probe))
      Fail(kExitUsage, "--pattern takes one %d or %0Nd, got \"" + o.pattern + "\"");
    if ((o.frames > 1 || !o.framesGiven) && o.pattern.find('%') == std::string::npos)
      Fail(kExitUsage, "--pattern needs %d (or %0Nd) to name more than one frame");
    if (!hostkit::PictureFormatSupported(probe))
      Fail(kExitUsage, "cannot write \"" + probe + "\": this build writes ." +
                           hostkit::DefaultPictureExtension() + " files");
  }

  // Input: pictures (PNG/PAM, looped), a clip read with FFmpeg, or the built-in figure.
  std::vector<std::string> inputFiles;
  bool clipInput = false;
  if (o.inputs.size() == 1 && !hostkit::PictureFormatSupported(o.inputs[0])) clipInput = true;
  if (o.inputs.size() == 1 && o.inputs[0].find('%') != std::string::npos) clipInput = true;
  if (clipInput && !kHaveVideo)
    Fail(kExitUsage, "cannot read \"" + o.inputs[0] + "\": this build reads PNG and PAM pictures only");
  if (!clipInput) inputFiles = ExpandInputs(o.inputs);
#if defined(QELRENDER_HAVE_VIDEO)
  qelvideo::VideoReader reader;
  std::string error;
  const bool camera = clipInput && qelvideo::IsCamera(o.inputs[0]);
  if ((o.cameraWidth > 0 || o.cameraFps > 0) && !camera)
    Fail(kExitUsage, "--camera-size and --camera-fps go with a camera input such as /dev/video0");
  if (clipInput) {
    const bool opened = camera ? reader.OpenCamera(o.inputs[0], {o.cameraWidth, o.cameraHeight, o.cameraFps}, &error)
                               : reader.Open(o.inputs[0], &error);
    if (!opened) Fail(reader.Truncated() ? kExitNothingDecoded : kExitFailure, error);
    if (!o.sizeGiven) {
      o.width = reader.Width();
      o.height = reader.Height();
    }
  }
#else
  std::string error;
  if (o.cameraWidth > 0 || o.cameraFps > 0) Fail(kExitUsage, "this build reads no camera");
#endif

  // The plugin reads FX_DEMO_CLOCK once per process, so it is set before loading.
  if (o.hostClock) SetEnvironment("FX_DEMO_CLOCK", "1");

  std::unique_ptr<hostkit::Plugin> plugin =
      LoadEffect(o.plugin, "plugin not found: " + o.plugin + " (build it, or give --plugin PATH)");
  const auto identity = plugin->Identity();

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
  std::string matteName;
  if (o.mask == "auto") {
    if (o.maskPlugin.empty()) o.maskPlugin = (fs::path(o.plugin).parent_path() / kMattePluginFile).string();
    mattePlugin = LoadEffect(o.maskPlugin, "matte plugin not found: " + o.maskPlugin +
                                               " (--mask auto needs it; build it, or give --mask-plugin PATH)");
    matteName = mattePlugin->Identity()->name;
    matteParams = mattePlugin->DescribeParameters();
    matteSettings = ResolveParams(matteParams, o.maskParams, " in " + matteName);
  }
  if (o.listParams) {
    ListParams(*plugin);
    if (mattePlugin) {
      std::printf("\n--mask-param (before the effect):\n");
      ListParams(*mattePlugin);
    }
    return 0;
  }
  qelrender::MaskFile maskFile;
  if (!o.mask.empty() && o.mask != "auto") {
    const std::string name = fs::path(o.mask).filename().string();
    bool opened = false;
    if (name.find_first_of("*?") != std::string::npos) {
      opened = maskFile.OpenPictures(o.mask, ExpandInputs({o.mask}), &error);
    } else if (hostkit::PictureFormatSupported(o.mask) && o.mask.find('%') == std::string::npos) {
      if (!fs::exists(fs::path(o.mask))) Fail(kExitFailure, "the mask " + o.mask + ": no such file");
      opened = maskFile.OpenPictures(o.mask, {o.mask}, &error);
    } else {
      opened = maskFile.OpenClip(o.mask, &error);
    }
    if (!opened) Fail(kExitFailure, error);
  }

  // The input picture's size, where it is known before the first frame.
  const int synthW = o.inputWidth > 0 ? o.inputWidth : o.width;
  const int synthH = o.inputHeight > 0 ? o.inputHeight : o.height;
  int pictureW = synthW, pictureH = synthH;
#if defined(QELRENDER_HAVE_VIDEO)
  if (clipInput) pictureW = reader.Width(), pictureH = reader.Height();
#endif
  if (!inputFiles.empty()) {
    hostkit::Picture first;
    if (!hostkit::ReadPicture(inputFiles[0], &first, &error)) Fail(kExitFailure, error);
    pictureW = first.width;
    pictureH = first.height;
  }
  const std::string maskSizeError = "the mask " + o.mask + " is " + SizeText(maskFile.Width(), maskFile.Height()) +
                                    ", the input is ";
  if (maskFile.Width() > 0 && (maskFile.Width() != pictureW || maskFile.Height() != pictureH))
    Fail(kExitFailure, maskSizeError + SizeText(pictureW, pictureH) + ": they must have the same size");

  // --window: the window's context is the one the plugins draw on; files are
  // written only when an output is named.
  qelrender::LiveWindow* window = nullptr;
  std::unique_ptr<hostkit::GlContext> context;
  if (o.window) {
    std::unique_ptr<qelrender::LiveWindow> opened = qelrender::LiveWindow::Open(o.width, o.height, &error);
    if (!opened) Fail(kExitFailure, "--window: " + error);
    window = opened.get();
    context = std::move(opened);
  } else {
    context = hostkit::CreateHeadlessContext(&error);
  }
  if (!context) Fail(kExitFailure, "no OpenGL 4.1 core context: " + error);
  const bool writeFiles = !o.window || !o.output.empty() || o.outGiven;

  std::error_code ec;
  if (clipPath.empty() && writeFiles) {
    fs::create_directories(fs::path(o.outDir), ec);
    if (ec) Fail(kExitFailure, "cannot create output folder " + o.outDir + ": " + ec.message());
  } else if (fs::path(clipPath).has_parent_path()) {
    fs::create_directories(fs::path(clipPath).parent_path(), ec);
  }

  hostkit::GlStateChecker state;
  state.Init();
  std::set<std::string> reported;
  auto checkState = [&](const std::string& call) {
    const std::vector<std::string> diffs = state.After();
    if (diffs.empty()) return;
    if (o.strictState) {
      Fail(kExitFailure, call + " left the GL state changed:\n" + hostkit::JoinLines(diffs));
    }
    for (const std::string& d : diffs) {
      if (reported.insert(d).second)
        std::fprintf(stderr, "qelrender: warning: after %s: %s\n", call.c_str(), d.c_str());
    }
    state.Restore();
  };

  hostkit::HostTarget target;
  if (!target.Create(o.width, o.height)) Fail(kExitFailure, "cannot create the host framebuffer");
  const ffgl::ViewportStruct viewport{0, 0, static_cast<uint32_t>(o.width), static_cast<uint32_t>(o.height)};

  target.Bind();
  glViewport(0, 0, o.width, o.height);
  state.Before();
  void* instance = plugin->Instantiate(viewport);
  checkState("instantiate");
  if (!instance) Fail(kExitFailure, "the plugin failed to instantiate (code 18) at " + std::to_string(o.width) + "x" + std::to_string(o.height));
  plugin->SetHostInfo(instance, "qelrender", "1.0");

  for (const auto& [p, v] : settings) {
    state.Before();
    const uint32_t r = plugin->SetParameter(instance, p->index, v);
    checkState("set parameter " + p->name);
    if (r != ffgl::kSuccess) Fail(kExitFailure, "the plugin refused " + p->name + " = " + NumberText(v));
  }

  // The matte's own output: a host target with alpha at the input picture's
  // size, which becomes the effect's input texture.
  hostkit::HostTarget matteTarget;
  void* matteInstance = nullptr;
  ffgl::ViewportStruct matteViewport{0, 0, static_cast<uint32_t>(pictureW), static_cast<uint32_t>(pictureH)};
  if (mattePlugin) {
    if (!matteTarget.Create(pictureW, pictureH)) Fail(kExitFailure, "cannot create the matte's framebuffer");
    FilterLinear(matteTarget.Texture());
    matteTarget.Bind();
    glViewport(0, 0, pictureW, pictureH);
    state.Before();
    matteInstance = mattePlugin->Instantiate(matteViewport);
    checkState("instantiate " + matteName);
    if (!matteInstance)
      Fail(kExitFailure, "the matte plugin failed to instantiate (code 18) at " + SizeText(pictureW, pictureH));
    mattePlugin->SetHostInfo(matteInstance, "qelrender", "1.0");
    for (const auto& [p, v] : matteSettings) {
      state.Before();
      const uint32_t r = mattePlugin->SetParameter(matteInstance, p->index, v);
      checkState("set parameter " + p->name + " of " + matteName);
      if (r != ffgl::kSuccess) Fail(kExitFailure, "the matte plugin refused " + p->name + " = " + NumberText(v));
    }
  }

  if (window) {
    // Keys step the effect's parameters and ask the matte to learn, between frames.
    qelrender::LiveWindow::Controls controls;
    controls.params = &params;
    for (const auto& p : params) {
      if (p.index >= controls.values.size()) controls.values.resize(p.index + 1, 0.0f);
      controls.values[p.index] = p.defaultValue;
    }
    for (const auto& [p, v] : settings) controls.values[p->index] = v;
    controls.apply = [&](const hostkit::ParamInfo& p, float v) {
      state.Before();
      plugin->SetParameter(instance, p.index, v);
      checkState("set parameter " + p.name);
    };
    for (const auto& p : matteParams) {
      if (Normalised(p.name) != "learn") continue;
      controls.learn = [&, index = p.index]() {
        state.Before();
        mattePlugin->SetParameter(matteInstance, index, 1.0f);  // pressed and released, as a host's button
        mattePlugin->SetParameter(matteInstance, index, 0.0f);
        checkState("learn of " + matteName);
      };
    }
    window->SetControls(std::move(controls));
  }

  const std::string destination = !writeFiles ? std::string("the window")
                                  : clipPath.empty() ? o.outDir + "/" : clipPath;
  if (!o.quiet) {
    const std::string count = clipInput && !o.framesGiven ? std::string("every frame")
                                                          : std::to_string(o.frames) + (o.frames == 1 ? " frame" : " frames");
    std::string source = clipInput ? o.inputs[0] : inputFiles.empty() ? "built-in figure" : "pictures";
    if (mattePlugin) source += ", the person from " + matteName;
    else if (!o.mask.empty()) source += ", the person from " + o.mask;
    std::printf("qelrender: %s \"%s\" on %s, %dx%d, %s of %s, %g bpm -> %s\n",
                identity->uniqueId.c_str(), identity->name.c_str(), context->Describe().c_str(), o.width,
                o.height, count.c_str(), source.c_str(), o.bpm, destination.c_str());
  }

  // The next input picture (premultiplied) and its host time. 1 a frame, 0 the
  // end of a clip, -1 a broken input (error filled).
  hostkit::InputTexture input;
  // The mask file's next frame into a premultiplied picture's alpha; -1 and
  // the error when it cannot.
  std::vector<uint8_t> coverage;
  auto applyMask = [&](hostkit::Picture* picture) -> int {
    if (o.mask.empty() || mattePlugin) return 1;
    const int r = maskFile.Next(&coverage, &error);
    if (r == 0)
      error = "the mask " + o.mask + " ran out after " + std::to_string(maskFile.Count()) +
              " frames: it needs one for every input frame";
    if (r != 1) return -1;
    if (picture->width != maskFile.Width() || picture->height != maskFile.Height()) {
      error = maskSizeError + SizeText(picture->width, picture->height) + ": they must have the same size";
      return -1;
    }
    qelrender::ApplyCoverage(picture, coverage);
    return 1;
  };
  auto nextPicture = [&](int k, hostkit::Picture* picture, double* t) -> int {
#if defined(QELRENDER_HAVE_VIDEO)
    if (clipInput) {
      double seconds = 0;
      const int r = reader.Next(picture, &seconds, &error);
      if (r == 1) {
        hostkit::Premultiply(picture);
        *t = o.startTime + seconds;
      }
      return r;
    }
#endif
    *t = o.startTime + k / o.fps;
    if (inputFiles.empty()) {
      *picture = hostkit::SyntheticFrame(k, synthW, synthH);
      return 1;
    }
    const std::string& file = inputFiles[static_cast<size_t>(k) % inputFiles.size()];
    if (!hostkit::ReadPicture(file, picture, &error)) return -1;
    if (!o.inputPremultiplied) hostkit::Premultiply(picture);
    return 1;
  };
  auto nextInput = [&](int k, hostkit::Picture* picture, double* t) -> int {
    const int r = nextPicture(k, picture, t);
    return r == 1 ? applyMask(picture) : r;
  };

  // A clip's frames before the warm-up are read and dropped (and a mask file's with them).
  if (clipInput || maskFile.Width() > 0) {
    hostkit::Picture skipped;
    double t = 0;
    for (int k = 0; k < o.firstFrame - o.warmup; ++k) {
      const int r = nextInput(k, &skipped, &t);
      if (r < 0) Fail(kExitFailure, error);
      if (r == 0) Fail(kExitFailure, o.inputs[0] + " has only " + std::to_string(k) + " frames, fewer than --first-frame");
    }
  }

  // The clip is created only now that everything before the first frame has worked.
#if defined(QELRENDER_HAVE_VIDEO)
  qelvideo::VideoWriter writer;
  if (!clipPath.empty()) {
    qelvideo::WriterOptions wo;
    wo.codec = o.codec;
    std::copy(matte, matte + 3, wo.matte);
    wo.frameRate = clipInput && reader.FrameRate() > 0 ? reader.FrameRate() : o.fps;
    wo.audioFrom = clipInput ? &reader : nullptr;
    if (!writer.Open(clipPath, o.width, o.height, wo, &error)) Fail(kExitFailure, error);
  }
#endif
  std::signal(SIGINT, OnInterrupt);
#if !defined(_WIN32)
  // Past a file-size limit a write fails with "File too large" and is reported
  // like any other, instead of the signal ending the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  int64_t total = o.framesGiven || !clipInput ? o.frames : 0;
#if defined(QELRENDER_HAVE_VIDEO)
  if (clipInput && !o.framesGiven) total = std::max<int64_t>(0, reader.FrameCountHint() - o.firstFrame);
#endif
  Progress progress(!o.quiet && Interactive(), total);
  std::string failure;  // what stopped the render, reported as one line at the end
  bool clipWriteFailed = false;  // the clip itself could not be written on
  int written = 0;
  [[maybe_unused]] double firstWritten = 0.0, lastWritten = 0.0;
  const int end = clipInput && !o.framesGiven ? std::numeric_limits<int>::max() : o.frames;
  for (int i = -o.warmup; i < end && !gInterrupted && !(window && window->Stopped()); ++i) {
    const int k = o.firstFrame + i;
    hostkit::Picture picture;
    double t = 0;
    const int got = nextInput(k, &picture, &t);
    if (got == 0) break;
    if (got < 0) {
      failure = error;
      break;
    }
    if (picture.width != input.Width() || picture.height != input.Height()) {
      const int hw = o.exactTexture ? picture.width : hostkit::NextPowerOfTwo(picture.width);
      const int hh = o.exactTexture ? picture.height : hostkit::NextPowerOfTwo(picture.height);
      if (!input.Create(picture.width, picture.height, hw, hh))
        Fail(kExitFailure, "cannot create a " + std::to_string(hw) + "x" + std::to_string(hh) + " input texture");
    }
    if (!input.Upload(picture)) Fail(kExitFailure, "cannot upload input picture " + std::to_string(k));
    ffgl::TextureStruct effectInput = input.Record();

    // A host chain: the matte draws the input with the person in its alpha into
    // the host's own target, which is the effect's input.
    if (mattePlugin) {
      if (picture.width != matteTarget.Width() || picture.height != matteTarget.Height()) {
        matteViewport = {0, 0, static_cast<uint32_t>(picture.width), static_cast<uint32_t>(picture.height)};
        if (!matteTarget.Create(picture.width, picture.height))
          Fail(kExitFailure, "cannot create the matte's framebuffer at " + SizeText(picture.width, picture.height));
        FilterLinear(matteTarget.Texture());
        matteTarget.Bind();
        glViewport(0, 0, picture.width, picture.height);
        state.Before();
        const uint32_t resized = mattePlugin->Resize(matteInstance, matteViewport);
        checkState("resize " + matteName);
        if (resized != ffgl::kSuccess) {
          failure = "the matte plugin refused the size " + SizeText(picture.width, picture.height) + " (code 23)";
          break;
        }
      }
      state.Before();
      mattePlugin->SetTime(matteInstance, t);
      checkState("set time of " + matteName);
      state.Before();
      mattePlugin->SetTempo(matteInstance, static_cast<float>(o.bpm), hostkit::BarPhase(t, o.bpm, o.beatsPerBar));
      checkState("tempo of " + matteName);
      // Like a host: a cleared target, bound with its viewport, before the call.
      matteTarget.Clear(0, 0, 0, 0);
      matteTarget.Bind();
      glViewport(0, 0, matteTarget.Width(), matteTarget.Height());
      state.Before();
      const uint32_t r = hostkit::RunFrame(*mattePlugin, matteInstance, &input, matteTarget, matteViewport);
      checkState(matteName + " frame " + std::to_string(k));
      if (r != ffgl::kSuccess) {
        failure = "the matte plugin failed frame " + std::to_string(k) + " (code 17)";
        break;
      }
      effectInput = ffgl::TextureStruct{matteViewport.width, matteViewport.height, matteViewport.width,
                                        matteViewport.height, matteTarget.Texture()};
    }

    state.Before();
    plugin->SetTime(instance, t);
    checkState("set time");
    state.Before();
    plugin->SetTempo(instance, static_cast<float>(o.bpm), hostkit::BarPhase(t, o.bpm, o.beatsPerBar));
    checkState("tempo");

    // Like a host: a cleared output, bound with its viewport, before the call.
    target.Clear(0, 0, 0, 0);
    target.Bind();
    glViewport(0, 0, o.width, o.height);
    state.Before();
    const uint32_t r = hostkit::RunFrame(*plugin, instance, &effectInput, target, viewport);
    checkState("frame " + std::to_string(k));
    if (r != ffgl::kSuccess) {
      failure = "the plugin failed frame " + std::to_string(k) + " (code 17)";
      break;
    }
    if (window) window->Frame(target, o.view, t, std::max(0, i + 1), total);  // a stop ends the loop after this frame
    if (i < 0) continue;  // a warm-up frame
    if (written == 0) firstWritten = t;
    lastWritten = t;
#if defined(QELRENDER_HAVE_VIDEO)
    if (!clipPath.empty()) {
      if (!writer.Write(target.Read(), t - firstWritten, &error) ||
          !writer.CopyAudio(t - firstWritten, &error)) {
        failure = error;
        clipWriteFailed = true;
        break;
      }
      progress.Frame(++written);
      continue;
    }
#endif
    if (!writeFiles) {
      progress.Frame(++written);
      continue;
    }
    const hostkit::Picture out = hostkit::CompositeForViewing(target.Read(), o.view);
    std::string name;
    FormatName(o.pattern, k, &name);
    const std::string path = (fs::path(o.outDir) / name).string();
    if (!hostkit::WritePicture(path, out, &error)) {
      failure = error;
      break;
    }
    progress.Frame(++written);
  }
  progress.End();

#if defined(QELRENDER_HAVE_VIDEO)
  if (!clipPath.empty()) {
    // The rest of the audio under the last frame, then the trailer: the clip plays
    // whatever stopped the loop.
    const double frameTime = 1.0 / (clipInput && reader.FrameRate() > 0 ? reader.FrameRate() : o.fps);
    if ((!writer.CopyAudio(lastWritten - firstWritten + frameTime, &error) || !writer.Finish(&error)) &&
        failure.empty()) {
      failure = error;
      clipWriteFailed = true;
    }
  }
#endif
  int exitCode = 0;
#if defined(QELRENDER_HAVE_VIDEO)
  // Damage decoded past: one line at the end (the render itself succeeded),
  // unless nothing of the input could be decoded at all.
  if (clipInput && failure.empty() && !gInterrupted) {
    const std::string damage = reader.DamageSummary();
    if (reader.FramesDecoded() == 0) {
      failure = (damage.empty() ? o.inputs[0] + ":" : damage + ";") + " no frame could be decoded";
      if (!clipPath.empty() && fs::symlink_status(fs::path(clipPath), ec).type() == fs::file_type::regular)
        fs::remove(fs::path(clipPath), ec);  // an empty clip; a link to a device stays
      std::fprintf(stderr, "qelrender: %s\n", failure.c_str());
      exitCode = kExitNothingDecoded;
      failure.clear();
    } else if (!damage.empty()) {
      std::fprintf(stderr, "qelrender: warning: %s\n", damage.c_str());
    }
  }
#endif
  if (!failure.empty()) {
    if (clipWriteFailed)
      failure += "; what was written before it is left in " + destination;
    else if (written > 0)
      failure += "; the " + std::to_string(written) + (written == 1 ? " frame before it is in " : " frames before it are in ") +
                 destination;
    std::fprintf(stderr, "qelrender: %s\n", failure.c_str());
    exitCode = kExitFailure;
  } else if (gInterrupted) {
    std::fprintf(stderr, "qelrender: stopped by Ctrl-C after %d frame%s; %s is complete\n", written,
                 written == 1 ? "" : "s", destination.c_str());
    exitCode = kExitInterrupted;
  } else if (window && window->Stopped()) {
    std::fprintf(stderr, "qelrender: stopped in the window after %d frame%s%s\n", written, written == 1 ? "" : "s",
                 writeFiles ? ("; " + destination + " is complete").c_str() : "");
  }
  if (!o.quiet) {
    std::string note;
#if defined(QELRENDER_HAVE_VIDEO)
    if (!clipPath.empty()) note = " (" + writer.CodecName() + ", " + writer.AudioNote() + ")";
#endif
    std::printf("qelrender: %s %d frame%s %s %s%s\n", writeFiles ? "wrote" : "showed", written, written == 1 ? "" : "s",
                writeFiles ? "to" : "in", destination.c_str(), note.c_str());
  }

  if (window && !window->Stopped() && !gInterrupted)
    window->Hold(target, o.view,
                 (failure.empty() ? "finished, " : "stopped by a failure, ") + std::to_string(written) + " frames",
                 &gInterrupted);

  state.Before();
  plugin->Deinstantiate(instance);
  checkState("deinstantiate");
  if (matteInstance) {
    state.Before();
    mattePlugin->Deinstantiate(matteInstance);
    checkState("deinstantiate " + matteName);
    mattePlugin->Deinitialise();
  }
  matteTarget.Destroy();
  input.Destroy();
  target.Destroy();
  plugin->Deinitialise();
  return exitCode;
}
