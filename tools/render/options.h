// qelrender's command line: the options as one struct, read with CLI11, and
// the few helpers the rest of the tool shares (exit statuses, one-line
// failures, numbers and names as the command line spells them).
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/picture_io.h"

namespace qelrender {

constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;
constexpr int kExitNothingDecoded = 3;  // the input is a video, but no frame of it decodes
constexpr int kExitInterrupted = 130;

#if defined(_WIN32)
constexpr const char* kDefaultPluginFile = "QelVantrel.dll";
constexpr const char* kMattePluginFile = "QelMatte.dll";
#else
constexpr const char* kDefaultPluginFile = "QelVantrel.so";
constexpr const char* kMattePluginFile = "QelMatte.so";
#endif

using NamedValues = std::vector<std::pair<std::string, std::string>>;

struct Options {
  std::string plugin;  // "" = the default places (see FindPlugin)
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
  NamedValues params;
  std::string mask;        // "" none, "auto" the matte plugin, else a mask file
  bool maskGiven = false;  // --mask (or Mask= in --frei0r-params), "none" too
  std::string maskPlugin;  // the matte plugin for --mask auto; "" = next to --plugin
  NamedValues maskParams;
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

// Reads the command line into *options. An exit status when the program ends
// here: 0 after --help, kExitUsage after one line on stderr saying what is wrong.
std::optional<int> ParseOptions(int argc, const char* const* argv, Options* options);

// The checks that need more than one option, after ParseOptions; ends with
// kExitUsage on a conflict.
void CheckOptionsTogether(Options* options);

// One line "qelrender: <message>" on stderr, and the exit status.
[[noreturn]] void Fail(int code, const std::string& message);

std::string Lower(std::string s);
// Lower case, '_' as ' ', no surrounding blanks: "Bg_Hue" and "bg hue" meet.
std::string Normalised(const std::string& s);
// Decimal integers within +-1e9 and numbers as strtod reads them; the whole text.
bool ParseInt(const std::string& s, int* out);
bool ParseDouble(const std::string& s, double* out);
// "WxH" (or "WXH"), each side 1 to 16384.
bool ParseSize(const std::string& s, int* w, int* h);
std::string SizeText(int w, int h);

// The frame index put into a name pattern: the first %d or %0Nd. False when
// the pattern has another % or a width above 12.
bool FormatName(const std::string& pattern, int index, std::string* out);

}  // namespace qelrender
