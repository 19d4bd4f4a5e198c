// qelrender: hosts an FFGL 2 effect plugin the way a video host does (loads the
// library, drives plugMain on a headless OpenGL 4.1 core context) and writes
// the frames it draws as picture files.
#include <GL/glew.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

#include "hostkit/gl_context.h"
#include "hostkit/gl_state.h"
#include "hostkit/host_gl.h"
#include "hostkit/picture_io.h"
#include "hostkit/plugin.h"
#include "hostkit/synthetic_input.h"

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr const char* kDefaultPluginFile = "QelVantrel.dll";
#else
constexpr const char* kDefaultPluginFile = "QelVantrel.so";
#endif

constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;

struct Options {
  std::string plugin;
  int frames = 48;
  int firstFrame = 0;
  int warmup = 0;  // frames rendered, not written, before the first written one
  int width = 640;
  int height = 360;
  int inputWidth = 0;  // synthetic input size; 0 = the output size
  int inputHeight = 0;
  bool exactTexture = false;  // input texture allocated at the picture size
  std::string outDir = "out";
  std::string pattern;  // default: frame_%04d.<ext>
  std::vector<std::pair<std::string, std::string>> params;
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
};

void PrintHelp() {
  std::printf(
      "Usage: qelrender [options] [input pictures...]\n"
      "\n"
      "Hosts an FFGL 2 effect plugin on a headless OpenGL 4.1 core context, the way a\n"
      "video host does, and writes the frames it draws.\n"
      "\n"
      "Input: without pictures, a built-in animated figure over a transparent ground.\n"
      "Pictures (PNG or PAM, straight alpha as the files store it) are premultiplied,\n"
      "used in the order given and looped; a name with * or ? is expanded (sorted).\n"
      "\n"
      "Options:\n"
      "  --plugin PATH        plugin library (default: %s next to qelrender)\n"
      "  --frames N           frames to render (default 48)\n"
      "  --first-frame K      index of the first frame: shifts the clock and the\n"
      "                       built-in figure's animation (default 0)\n"
      "  --warmup N           render N frames before --first-frame without writing\n"
      "                       them, so that smoothing and motion have settled\n"
      "                       (needs --first-frame of N or more; default 0)\n"
      "  --size WxH           output viewport (default 640x360)\n"
      "  --input-size WxH     size of the built-in figure (default: the output size)\n"
      "  --exact-texture      allocate the input texture at the picture size (default:\n"
      "                       next power of two, as many hosts do)\n"
      "  --param NAME=VALUE   set a parameter; NAME is the plugin's name or display name\n"
      "                       (Bg_Hue or \"Bg Hue\"), VALUE a number in the parameter's\n"
      "                       range, an option label or index, or on/off (repeatable)\n"
      "  --bpm BPM            host tempo (default 120)\n"
      "  --beats-per-bar N    beats in one bar for the bar phase (default 4)\n"
      "  --fps FPS            frame rate of the host clock (default 30)\n"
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
      "  --list-params        list the plugin's parameters and exit\n"
      "  --quiet              no progress output\n"
      "  --help               this text\n"
      "\n"
      "Exit status: 0 success, 1 usage error, 2 failure (plugin, GL, files).\n",
      kDefaultPluginFile, hostkit::DefaultPictureExtension());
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
    } else if (a == "--first-frame") {
      if (!ParseInt(next(), &o.firstFrame) || o.firstFrame < 0) Fail(kExitUsage, "--first-frame needs an index of 0 or more");
    } else if (a == "--warmup") {
      if (!ParseInt(next(), &o.warmup) || o.warmup < 0) Fail(kExitUsage, "--warmup needs a count of 0 or more");
    } else if (a == "--size") {
      if (!ParseSize(next(), &o.width, &o.height)) Fail(kExitUsage, "--size needs WIDTHxHEIGHT, e.g. 640x360");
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
    } else if (a == "--pattern") {
      o.pattern = next();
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
    } else if (a == "--list-params") {
      flag();
      o.listParams = true;
    } else if (a == "--quiet") {
      flag();
      o.quiet = true;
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

bool Interactive() {
#if defined(_WIN32)
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(fileno(stdout)) != 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  Options o = ParseOptions(argc, argv);
  if (o.plugin.empty()) o.plugin = (fs::path(ExecutableFolder()) / kDefaultPluginFile).string();
  if (o.warmup > o.firstFrame)
    Fail(kExitUsage, "--warmup " + std::to_string(o.warmup) + " needs --first-frame " +
                         std::to_string(o.warmup) + " or more (warm-up frames come before it)");
  if (o.pattern.empty()) o.pattern = std::string("frame_%04d.") + hostkit::DefaultPictureExtension();
  {
    std::string probe;
    if (!FormatName(o.pattern, 0, &probe))
      Fail(kExitUsage, "--pattern takes one %d or %0Nd, got \"" + o.pattern + "\"");
    if (o.frames > 1 && o.pattern.find('%') == std::string::npos)
      Fail(kExitUsage, "--pattern needs %d (or %0Nd) to name more than one frame");
    if (!hostkit::PictureFormatSupported(probe))
      Fail(kExitUsage, "cannot write \"" + probe + "\": this build writes ." +
                           hostkit::DefaultPictureExtension() + " files");
  }
  const std::vector<std::string> inputFiles = ExpandInputs(o.inputs);

  // The plugin reads FX_DEMO_CLOCK once per process, so it is set before loading.
  if (o.hostClock) SetEnvironment("FX_DEMO_CLOCK", "1");

  if (!fs::exists(fs::path(o.plugin)))
    Fail(kExitFailure, "plugin not found: " + o.plugin + " (build it, or give --plugin PATH)");
  std::string error;
  std::unique_ptr<hostkit::Plugin> plugin = hostkit::Plugin::Load(o.plugin, &error);
  if (!plugin) Fail(kExitFailure, error);
  const auto identity = plugin->Identity();
  if (!identity) Fail(kExitFailure, "plugin answers no identity (code 0): " + o.plugin);
  if (identity->type != ffgl::kPluginTypeEffect)
    Fail(kExitFailure, "\"" + identity->name + "\" is not an effect plugin");
  plugin->Initialise();

  if (o.listParams) {
    ListParams(*plugin);
    return 0;
  }

  // Resolve every --param before any GL work, so a typo fails fast.
  const std::vector<hostkit::ParamInfo> params = plugin->DescribeParameters();
  std::vector<std::pair<const hostkit::ParamInfo*, float>> settings;
  for (const auto& [name, text] : o.params) {
    const hostkit::ParamInfo* p = FindParam(params, name);
    if (!p) {
      std::string names;
      for (const auto& q : params) names += (names.empty() ? "" : ", ") + q.name;
      Fail(kExitUsage, "no parameter \"" + name + "\" (parameters: " + names + ")");
    }
    float v = 0;
    if (!ParamValue(*p, text, &v, &error)) Fail(kExitUsage, error);
    if (p->hasRange && p->type != ffgl::kTypeOption && (v < p->min || v > p->max))
      std::fprintf(stderr, "qelrender: warning: %s = %g is outside its range %g .. %g\n", p->name.c_str(),
                   static_cast<double>(v), static_cast<double>(p->min), static_cast<double>(p->max));
    settings.emplace_back(p, v);
  }

  std::unique_ptr<hostkit::GlContext> context = hostkit::CreateHeadlessContext(&error);
  if (!context) Fail(kExitFailure, "no OpenGL 4.1 core context: " + error);

  std::error_code ec;
  fs::create_directories(fs::path(o.outDir), ec);
  if (ec) Fail(kExitFailure, "cannot create output folder " + o.outDir + ": " + ec.message());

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

  if (!o.quiet)
    std::printf("qelrender: %s \"%s\" on %s, %dx%d, %d frame%s at %g fps, %g bpm -> %s/\n",
                identity->uniqueId.c_str(), identity->name.c_str(), context->Describe().c_str(), o.width,
                o.height, o.frames, o.frames == 1 ? "" : "s", o.fps, o.bpm, o.outDir.c_str());

  hostkit::InputTexture input;
  const int synthW = o.inputWidth > 0 ? o.inputWidth : o.width;
  const int synthH = o.inputHeight > 0 ? o.inputHeight : o.height;
  const double barSeconds = 60.0 * o.beatsPerBar / o.bpm;
  int exitCode = 0;
  int written = 0;
  const bool interactive = Interactive();
  for (int i = -o.warmup; i < o.frames; ++i) {
    const int k = o.firstFrame + i;
    hostkit::Picture picture;
    if (inputFiles.empty()) {
      picture = hostkit::SyntheticFrame(k, synthW, synthH);
    } else {
      const std::string& file = inputFiles[static_cast<size_t>(k) % inputFiles.size()];
      if (!hostkit::ReadPicture(file, &picture, &error)) Fail(kExitFailure, error);
      if (!o.inputPremultiplied) hostkit::Premultiply(&picture);
    }
    if (picture.width != input.Width() || picture.height != input.Height()) {
      const int hw = o.exactTexture ? picture.width : hostkit::NextPowerOfTwo(picture.width);
      const int hh = o.exactTexture ? picture.height : hostkit::NextPowerOfTwo(picture.height);
      if (!input.Create(picture.width, picture.height, hw, hh))
        Fail(kExitFailure, "cannot create a " + std::to_string(hw) + "x" + std::to_string(hh) + " input texture");
    }
    if (!input.Upload(picture)) Fail(kExitFailure, "cannot upload input picture " + std::to_string(k));

    const double t = o.startTime + k / o.fps;
    const float phase = static_cast<float>(std::fmod(t / barSeconds, 1.0));
    state.Before();
    plugin->SetTime(instance, t);
    checkState("set time");
    state.Before();
    plugin->SetTempo(instance, static_cast<float>(o.bpm), phase < 0 ? phase + 1 : phase);
    checkState("tempo");

    // Like a host: a cleared output, bound with its viewport, before the call.
    target.Clear(0, 0, 0, 0);
    target.Bind();
    glViewport(0, 0, o.width, o.height);
    state.Before();
    const uint32_t r = hostkit::RunFrame(*plugin, instance, &input, target, viewport);
    checkState("frame " + std::to_string(k));
    if (r != ffgl::kSuccess) {
      std::fprintf(stderr, "qelrender: the plugin failed frame %d (code 17)\n", k);
      exitCode = kExitFailure;
      break;
    }
    if (i < 0) continue;  // a warm-up frame
    const hostkit::Picture out = hostkit::CompositeForViewing(target.Read(), o.view);
    std::string name;
    FormatName(o.pattern, k, &name);
    const std::string path = (fs::path(o.outDir) / name).string();
    if (!hostkit::WritePicture(path, out, &error)) {
      std::fprintf(stderr, "qelrender: %s\n", error.c_str());
      exitCode = kExitFailure;
      break;
    }
    ++written;
    if (!o.quiet && interactive) {
      std::printf("\r  frame %d/%d  %s", i + 1, o.frames, path.c_str());
      std::fflush(stdout);
    }
  }
  if (!o.quiet) {
    if (interactive) std::printf("\n");
    std::printf("qelrender: wrote %d frame%s to %s\n", written, written == 1 ? "" : "s", o.outDir.c_str());
  }

  state.Before();
  plugin->Deinstantiate(instance);
  checkState("deinstantiate");
  input.Destroy();
  target.Destroy();
  plugin->Deinitialise();
  return exitCode;
}
