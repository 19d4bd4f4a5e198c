/*
 * Turns qelrender's command line into an Options record with CLI11 and holds the small parsers and
 * name helpers other files share. Define registers every option with a callback that runs as soon
 * as the option is read, so values are checked and set in command-line order. RefuseUnknown runs
 * first in each callback, so an unknown option is reported when a later option acts. ParseOptions
 * rewrites the two spellings CLI11 reads differently, hands the arguments to CLI11 reversed, and
 * maps exceptions from callbacks and from CLI11 to printed messages and exit statuses.
 * CheckOptionsTogether then checks what depends on several options.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "live_window.h"

namespace qelrender {

// Prints to stderr with the program's prefix and ends the process through std::exit, so it never
// returns to its caller.
[[noreturn]] void Fail(int code, const std::string& message) {
  std::fprintf(stderr, "qelrender: %s\n", message.c_str());
  std::exit(code);
}

// Bytes pass through unsigned char, as tolower requires for values above 127.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Case, underscores and outer blanks are ignored: "  Bg_Hue " gives "bg hue", and an all-blank
// string gives "".
std::string Normalised(const std::string& s) {
  std::string n = Lower(s);
  std::replace(n.begin(), n.end(), '_', ' ');
  const size_t a = n.find_first_not_of(' ');
  const size_t b = n.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : n.substr(a, b - a + 1);
}

// A base-10 number from -1e9 to 1e9 with nothing after it: "12" gives 12, while "12px" and ""
// fail. On failure out keeps its old value.
bool ParseInt(const std::string& s, int* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (errno || *end != '\0' || v < -1000000000L || v > 1000000000L) return false;
  *out = static_cast<int>(v);
  return true;
}

// strtod also takes forms such as "1e3", "inf" and "nan", so callers test the range themselves.
// out is written only on success.
bool ParseDouble(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  if (errno || *end != '\0') return false;
  *out = v;
  return true;
}

// "640x360" or "640X360" gives 640 and 360, and each side must be 1 to 16384. On failure *w may
// already hold the first number.
bool ParseSize(const std::string& s, int* w, int* h) {
  const size_t x = s.find_first_of("xX");
  if (x == std::string::npos) return false;
  return ParseInt(s.substr(0, x), w) && ParseInt(s.substr(x + 1), h) && *w > 0 && *h > 0 &&
         *w <= 16384 && *h <= 16384;
}

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Fills the one %d or %0Nd of pattern with index: "frame_%04d.png" and 7 give "frame_0007.png",
// and "f%3d" gives "f  7". A pattern without % comes back unchanged. A width over 12, any other
// conversion, or a second % fails.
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

namespace {

// 80 columns minus the 23-column option column leave 57 for wrapped descriptions.
constexpr size_t kHelpWidth = 80;
constexpr size_t kHelpColumn = 23;  // where the descriptions start

// A bad value, in our own words; thrown from an option's callback, it ends the
// parse at the option that has it.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Words wrapped to `width` columns; '\n' in the text starts a new line, and a
// line that starts with a blank is kept as it is (a table).
std::string Wrap(const std::string& text, size_t width) {
  std::string out, line;
  std::istringstream paragraphs(text);
  std::string paragraph;
  bool firstParagraph = true;
  while (std::getline(paragraphs, paragraph)) {
    if (!firstParagraph) out += '\n';
    firstParagraph = false;
    // rfind(' ', 0) == 0 tests for a leading blank; such lines, like the table in the
    // --frei0r-params help, pass unwrapped.
    if (paragraph.rfind(' ', 0) == 0) {
      out += paragraph;
      continue;
    }
    line.clear();
    std::istringstream words(paragraph);
    std::string word;
    while (words >> word) {
      // A line is broken before a word that would take it past width; a word longer than width
      // still gets a line to itself, uncut.
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        out += line + '\n';
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    out += line;
  }
  return out;
}

// CLI11's layout with our usage line first and the descriptions wrapped to
// the terminal's customary 80 columns.
class HelpFormatter : public CLI::Formatter {
 public:
  // column_width sets where CLI11 starts the descriptions.
  HelpFormatter() {
    column_width(kHelpColumn);
  }
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const override {
    return make_usage(app, name) + "\n" + make_description(app) + Groups(app) + "\n" + make_footer(app);
  }
  // Groups in the order of their first option, the input among them.
  std::string Groups(const CLI::App* app) const {
    std::string out;
    for (const std::string& group : app->get_groups()) {
      // Groups with no options are skipped, and positional options such as INPUT are passed as
      // positional so make_option lays them out that way.
      const auto opts = app->get_options([&](const CLI::Option* opt) { return opt->get_group() == group; });
      if (opts.empty()) continue;
      out += "\n" + group + ":\n";
      for (const CLI::Option* opt : opts) out += make_option(opt, opt->get_positional());
    }
    return out;
  }
  // A fixed usage line, whatever name is passed.
  std::string make_usage(const CLI::App*, std::string) const override {
    return "Usage: qelrender [options] [input clip | input pictures...] [-o OUTPUT]\n";
  }
  std::string make_option_desc(const CLI::Option* opt) const override {
    // Each description is wrapped to the width left after the option column.
    return Wrap(opt->get_description(), kHelpWidth - kHelpColumn);
  }
};

// The option as the user spelled it: "--frames" from "--frames=x".
std::string Spelled(const std::string& arg) {
  // Only long options are cut at '=': "--frames=x" gives "--frames", and "-o" stays as it is.
  return arg.rfind("--", 0) == 0 ? arg.substr(0, arg.find('=')) : arg;
}

// CLI11 sets aside every argument that is no option of ours, in order: the
// inputs, and anything else that starts with '-' (an unknown option, "-5",
// "--"). Taken from there rather than through a CLI11 positional, which would
// read a name such as "[a,b]" as a list of two.
bool IsInput(const std::string& arg) { return arg.size() <= 1 || arg[0] != '-'; }

// An unknown option read so far ends the parse where it stands.
void RefuseUnknown(const CLI::App& app) {
  // remaining() holds the arguments set aside so far. Any of them that starts with '-' and is
  // longer than one character is unknown, so the option acting now throws, naming it as spelled.
  for (const std::string& arg : app.remaining())
    if (!IsInput(arg)) throw UsageError("unknown option " + Spelled(arg) + " (see --help)");
}

// Every option acts where it stands on the command line, as the user reads
// it: a later one overrides an earlier one, --param and --frei0r-params add
// to one list in order, and the first mistake is the one reported.
CLI::Option* Value(CLI::App& app, const std::string& name, const std::string& value,
                   std::function<void(const std::string&)> set, const std::string& help) {
  // RefuseUnknown runs before the setter, so an unknown option earlier on the line is reported
  // before a bad value in this one.
  auto act = [&app, set = std::move(set)](const std::string& v) {
    RefuseUnknown(app);
    set(v);
  };
  // trigger_on_parse runs act each time CLI11 reads the option, so a repeated option keeps its
  // last value and --param items append in order.
  return app.add_option_function<std::string>(name, act, help)->option_text(value)->trigger_on_parse();
}

CLI::Option* Flag(CLI::App& app, const std::string& name, std::function<void()> set, const std::string& help) {
  auto act = [&app, set = std::move(set)] {
    RefuseUnknown(app);
    set();
  };
  // disable_flag_override makes CLI11 refuse any value on a flag; ParseOptions reports that as
  // "takes no value".
  return app.add_flag_callback(name, act, help)->trigger_on_parse()->disable_flag_override();
}

// With least 1, "--frames 0" fails with message; non-numbers and values beyond ParseInt's bounds
// fail the same way.
int Count(const std::string& text, int least, const std::string& message) {
  int v = 0;
  if (!ParseInt(text, &v) || v < least) throw UsageError(message);
  return v;
}

// Positive rates (tempo, frame rate) below `ceiling`, or up to it with `inclusive`.
double Rate(const std::string& text, double ceiling, bool inclusive, const std::string& message) {
  double v = 0;
  // Written as !(v > 0 && ...), so NaN, for which every comparison is false, is refused too, and
  // "inf" fails the ceiling. With inclusive, a rate equal to the ceiling passes: --camera-fps 1000
  // is taken, --fps 10000 is not.
  if (!ParseDouble(text, &v) || !(v > 0 && (v < ceiling || (inclusive && v == ceiling)))) throw UsageError(message);
  return v;
}

std::pair<std::string, std::string> NameValue(const std::string& text, const std::string& option) {
  const size_t eq = text.find('=');
  // "Hue=0.3" gives Hue and 0.3, and "=3" and "Hue" fail. "Hue=" gives an empty value, which later
  // checks judge.
  if (eq == std::string::npos || eq == 0) throw UsageError(option + " needs NAME=VALUE, got \"" + text + "\"");
  return {text.substr(0, eq), text.substr(eq + 1)};
}

// NAME=VALUE items, ',' between them; BPM and Mask are the frei0r module's own.
void Frei0rParams(const std::string& list, Options* o) {
  size_t at = 0;
  // An empty list reads no items. For "Hue=0.3,Mask=auto" the items start at 0 and 8; a trailing
  // comma leaves an empty last item, which has no '=' and fails.
  while (at <= list.size() && !list.empty()) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const std::string item = list.substr(at, comma - at);
    const size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0)
      throw UsageError("--frei0r-params needs NAME=VALUE,..., got \"" + item + "\"");
    const std::string name = item.substr(0, eq), value = item.substr(eq + 1);
    // BPM and Mask match in any case and stay out of the parameter list; every other name joins
    // --param's list in command-line order.
    if (Lower(name) == "bpm") {
      if (!ParseDouble(value, &o->bpm) || !(o->bpm >= 1 && o->bpm <= 1000))
        throw UsageError("BPM is 1 to 1000 in the frei0r module, not \"" + value + "\"");
    } else if (Lower(name) == "mask") {
      if (Lower(value) != "auto" && Lower(value) != "none")
        throw UsageError("Mask is auto or none in the frei0r module, not \"" + value + "\"");
      // Mask=none is stored as the empty string, as --mask none is, and marks the mask as given,
      // so CheckOptionsTogether does not turn --mask-plugin into auto.
      o->mask = Lower(value) == "auto" ? "auto" : "";
      o->maskGiven = true;
    } else {
      o->params.emplace_back(name, value);
    }
    at = comma + 1;
  }
  // Set even for an empty list; main then prints filter_params and exits instead of rendering.
  o->frei0rParams = true;
}

const char* kDescription =
    "Hosts an FFGL 2 effect plugin on a headless OpenGL 4.1 core context, the way a\n"
    "video host does, and writes the frames it draws.\n"
    "\n"
    "Output, chosen by name as ffmpeg does (-o):\n"
    "  clip.mp4             H.264, composited over --matte (no alpha)\n"
    "  clip.mov             ProRes 4444 with alpha (--codec png: QuickTime PNG)\n"
    "  clip.webm            VP9 with alpha\n"
    "  dir/frame_%04d.png   one picture per frame, as --out and --pattern\n"
    "The input's audio is copied into .mp4, .mov and .webm when the container takes\n"
    "its codec. Ctrl-C stops after the current frame and closes the file properly.";

const char* kFooter =
    "Damage in a clip is decoded past as ffmpeg does: damaged packets are skipped,\n"
    "repaired frames kept, and the end says how many and where the first was, and\n"
    "whether the file ends early.\n"
    "\n"
    "Exit status: 0 success (also with damage decoded past), 1 usage error,\n"
    "2 failure (plugin, GL, a file that cannot be read or written, with the\n"
    "system's reason: the frames before the fault are kept), 3 the input is a\n"
    "video but no frame of it could be decoded, 130 stopped by Ctrl-C.";

// Stream formatting drops trailing zeros: 30.0 prints "30" and 29.97 prints "29.97", where
// std::to_string gives six decimals.
std::string Num(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

void Define(CLI::App& app, Options* o) {
  // d is a default-constructed Options, so each "(default ...)" in the help follows the struct's
  // initialisers.
  const Options d;  // the defaults, for the help text
  const std::string ext = hostkit::DefaultPictureExtension();
  app.formatter(std::make_shared<HelpFormatter>());
  app.description(kDescription);
  app.footer(kFooter);
  // With no argument, set_help_flag removes CLI11's own help flag; -h,--help is defined below as a
  // Flag, so it acts in order and only after RefuseUnknown.
  app.set_help_flag();  // ours below acts in order, like every other option
  // allow_extras keeps unrecognised arguments in remaining() instead of failing the parse;
  // RefuseUnknown and the inputs are both taken from there.
  app.allow_extras();   // unknown options are reported by ParseOptions, in our words

  app.add_option("INPUT", CLI::callback_t(),
                 "Nothing: a built-in animated figure over a transparent ground.\n"
                 "Pictures (PNG or PAM, straight alpha as the files store it) are premultiplied, used in the "
                 "order given and looped; a name with * or ? is expanded (sorted).\n"
                 "Any other file (MP4, MOV, MKV, WebM, ProRes 4444 and VP9 with alpha, an image sequence such "
                 "as shot_%04d.png) is read with FFmpeg's libraries: every frame in order, the host clock "
                 "following the file's timestamps.\n"
                 "/dev/video0: a camera (v4l2; any video device), read until stopped or --frames; the host "
                 "clock follows its timestamps")
      ->option_text("...")
      ->group("Input")
      ->expected(0, CLI::detail::expected_max_vector_size)
      ->allow_extra_args(false);  // for the help only: the names are taken as IsInput says

  const std::string out = "Output";
  Value(app, "-o,--output", "FILE", [o](const std::string& v) { o->output = v; },
        "the clip or picture pattern to write (see above)")->group(out);
  Value(app, "--codec", "NAME", [o](const std::string& v) { o->codec = v; },
        "h264 (.mp4), prores or png (.mov), vp9 (.webm)")->group(out);
  Value(app, "--matte", "COLOUR", [o](const std::string& v) { o->matte = v; },
        "what .mp4 frames are put over: RRGGBB or black, white, grey, green, blue (default " + d.matte +
            ")")->group(out);
  Value(app, "--size", "WxH", [o](const std::string& v) {
          // The throw ends the run with a usage error, so a size written halfway by ParseSize is
          // never used.
          if (!ParseSize(v, &o->width, &o->height))
            throw UsageError("--size needs WIDTHxHEIGHT of at least 1x1, e.g. 640x360");
          // sizeGiven tells main to keep this size for a clip input instead of the clip's own.
          o->sizeGiven = true;
        },
        "output viewport (default " + SizeText(d.width, d.height) + "; a clip: its size)")->group(out);
  // outGiven marks that files were asked for, so with --window pictures are written too.
  Value(app, "--out", "DIR", [o](const std::string& v) { o->outDir = v, o->outGiven = true; },
        "output folder (default " + d.outDir + ")")->group(out);
  Value(app, "--pattern", "NAME", [o](const std::string& v) { o->pattern = v, o->outGiven = true; },
        "file name; %d or %0Nd takes the frame index (default frame_%04d." + ext + ")")->group(out);
  Value(app, "--view", "MODE", [o](const std::string& text) {
          // Matched in any case: "Checker" selects kChecker.
          const std::string v = Lower(text);
          if (v == "raw") o->view = hostkit::ViewBackground::kNone;
          else if (v == "black") o->view = hostkit::ViewBackground::kBlack;
          else if (v == "checker") o->view = hostkit::ViewBackground::kChecker;
          else throw UsageError("--view is raw, black or checker");
        },
        "raw (default: the premultiplied framebuffer as it is), black or checker (composited, opaque, for "
        "viewing)")->group(out);

  const std::string frames = "Frames and clock";
  Value(app, "--frames", "N", [o](const std::string& v) {
          // framesGiven lets main tell an explicit count from the default when it checks that the
          // pattern can name several frames.
          o->frames = Count(v, 1, "--frames needs a count of at least 1");
          o->framesGiven = true;
        },
        "frames to render (default " + std::to_string(d.frames) + "; a clip: all of it)")->group(frames);
  Value(app, "--first-frame", "K", [o](const std::string& v) {
          // Must be at least the warm-up; CheckOptionsTogether tests that after parsing, since
          // --warmup may come later on the line.
          o->firstFrame = Count(v, 0, "--first-frame needs an index of 0 or more");
        },
        "index of the first frame: shifts the clock and the built-in figure's animation (default " +
            std::to_string(d.firstFrame) + ")")->group(frames);
  Value(app, "--warmup", "N", [o](const std::string& v) {
          o->warmup = Count(v, 0, "--warmup needs a count of 0 or more");
        },
        "render N frames before --first-frame without writing them, so that smoothing and motion have "
        "settled (needs --first-frame of N or more; default " + std::to_string(d.warmup) + ")")->group(frames);
  Value(app, "--bpm", "BPM", [o](const std::string& v) {
          // The tempo must lie above 0 and below 10000: 0, negatives and non-numbers fail.
          o->bpm = Rate(v, 10000, false, "--bpm needs a tempo above 0");
        },
        "host tempo (default " + Num(d.bpm) + ")")->group(frames);
  Value(app, "--beats-per-bar", "N", [o](const std::string& v) {
          o->beatsPerBar = Count(v, 1, "--beats-per-bar needs a count of at least 1");
        },
        "beats in one bar for the bar phase (default " + std::to_string(d.beatsPerBar) + ")")->group(frames);
  Value(app, "--fps", "FPS", [o](const std::string& v) {
          o->fps = Rate(v, 10000, false, "--fps needs a frame rate above 0");
        },
        "frame rate of the host clock for pictures (default " + Num(d.fps) + ")")->group(frames);
  Value(app, "--start-time", "SEC", [o](const std::string& v) {
          // isfinite refuses "inf" and "nan", which ParseDouble accepts; negative times are
          // allowed.
          if (!ParseDouble(v, &o->startTime) || !std::isfinite(o->startTime))
            throw UsageError("--start-time needs seconds");
        },
        "host time of frame 0 (default " + Num(d.startTime) + ")")->group(frames);
  // With hostClock cleared, main does not set FX_DEMO_CLOCK before loading the plugin.
  Flag(app, "--wall-clock", [o] { o->hostClock = false; },
       "do not set FX_DEMO_CLOCK: the effect animates on its own wall clock instead of the host clock "
       "(not reproducible)")->group(frames);

  const std::string input = "Input";
  Value(app, "--input-size", "WxH", [o](const std::string& v) {
          if (!ParseSize(v, &o->inputWidth, &o->inputHeight)) throw UsageError("--input-size needs WIDTHxHEIGHT");
        },
        "size of the built-in figure (default: the output size)")->group(input);
  Flag(app, "--exact-texture", [o] { o->exactTexture = true; },
       "allocate the input texture at the picture size (default: next power of two, as many hosts "
       "do)")->group(input);
  Flag(app, "--premultiplied", [o] { o->inputPremultiplied = true; },
       "input pictures already hold premultiplied colour")->group(input);

  const std::string plugin = "Plugin";
  Value(app, "--plugin", "PATH", [o](const std::string& v) { o->plugin = v; },
        std::string("plugin library (default: ") + kDefaultPluginFile +
            " next to qelrender, else in ../lib/qel-vantrel/ from qelrender's folder)")->group(plugin);
  // Each --param appends a NAME and VALUE pair; main checks them against the plugin's parameters.
  Value(app, "--param", "NAME=VALUE", [o](const std::string& v) { o->params.push_back(NameValue(v, "--param")); },
        "set a parameter; NAME is the plugin's name or display name (Bg_Hue or \"Bg Hue\"), VALUE a number "
        "in the parameter's range, an option label or index, or on/off (repeatable)")->group(plugin);
  Flag(app, "--strict-state", [o] { o->strictState = true; },
       "fail when a plugin call leaves the GL state changed (default: warn once per difference)")->group(plugin);
  Flag(app, "--list-params", [o] { o->listParams = true; },
       "list the plugin's parameters (and with --mask auto the matte plugin's) and exit")->group(plugin);
  // Frei0rParams may also set bpm and the mask, alongside the parameter list.
  Value(app, "--frei0r-params", "\"NAME=VALUE,...\"", [o](const std::string& v) { Frei0rParams(v, o); },
        "print the filter_params of ffmpeg's frei0r filter for these settings (as --param; also BPM=, "
        "Mask=auto) with every other slot at its default, and exit:\n"
        " ffmpeg -i in.mp4 -vf \"frei0r=filter_name=qelvantrel:\n"
        " filter_params=$(qelrender --frei0r-params Material=Sparks)\"")->group(plugin);

  const std::string mask = "The person (--mask)";
  Value(app, "--mask", "auto|FILE|none", [o](const std::string& v) {
          if (v.empty()) throw UsageError("--mask is auto, none or a file");
          // "none" and "auto" in any case become "" and "auto"; any other text is a file name kept
          // as written. An empty value, as from "--mask=", fails.
          o->mask = Lower(v) == "none" ? std::string() : Lower(v) == "auto" ? std::string("auto") : v;
          o->maskGiven = true;
        },
        std::string("auto: find the person with the matte plugin (") + kMattePluginFile +
            " next to the effect plugin), run before the effect on each frame as a host chain does: the "
            "effect's input alpha is the person. By default it joins its person network with a model of "
            "a static camera's empty scene, learnt over the first 1-2 s (use --warmup to leave those "
            "frames out); --mask-param Method=Background keeps to that model alone.\n"
            "FILE: the person from a mask file, frame by frame with the input: a clip, a sequence "
            "(mask_%04d.png), pictures (m_*.png) or one picture for every frame. Its alpha is the person, "
            "or its luma when its first frame is opaque everywhere. It must have the input's size and "
            "enough frames.\n"
            "none: the input's own alpha (default)")->group(mask);
  // Given alone, this turns into --mask auto in CheckOptionsTogether.
  Value(app, "--mask-plugin", "PATH", [o](const std::string& v) { o->maskPlugin = v; },
        "the matte plugin for --mask auto (implies it)")->group(mask);
  Value(app, "--mask-param", "NAME=VALUE",
        [o](const std::string& v) { o->maskParams.push_back(NameValue(v, "--mask-param")); },
        "set a matte plugin parameter, as --param (repeatable)")->group(mask);

  const std::string live = "Live window and camera";
  // The key list comes from WindowKeysHelp, so it follows the ParamKey table.
  Flag(app, "--window", [o] { o->window = true; },
       "show the frames live as they are drawn, in a window on the same OpenGL context (X11; frames are "
       "written only with -o or --out). The title shows the progress; the window stays on the last frame "
       "until it is closed. Clips play at their own speed. Keys:\n" + WindowKeysHelp())->group(live);
  Value(app, "--camera-size", "WxH", [o](const std::string& v) {
          if (!ParseSize(v, &o->cameraWidth, &o->cameraHeight))
            throw UsageError("--camera-size needs WIDTHxHEIGHT, e.g. 1280x720");
        },
        "ask the camera for this picture size")->group(live);
  Value(app, "--camera-fps", "FPS", [o](const std::string& v) {
          // Any rate above 0 up to and including 1000.
          o->cameraFps = Rate(v, 1000, true, "--camera-fps needs a frame rate above 0");
        },
        "ask the camera for this frame rate")->group(live);

  const std::string other = "Other";
  Flag(app, "--quiet", [o] { o->quiet = true; }, "no progress output")->group(other);
  // CallForHelp makes ParseOptions print the help and return 0, but only if the arguments read
  // before it held no unknown option.
  Flag(app, "-h,--help", [] { throw CLI::CallForHelp(); }, "this text")->group(other);
}

}  // namespace

std::optional<int> ParseOptions(int argc, const char* const* argv, Options* o) {
  CLI::App app;
  Define(app, o);
  // Two spellings are read as they always were here, where CLI11 reads them
  // otherwise: "--name=" gives an option an empty value (CLI11 would take the
  // next argument), and a flag refuses every value, "" and "true" too. CLI11
  // reads its arguments last first.
  std::vector<std::string> args;
  // Reads argv from the end, so args is in the reversed order CLI11's vector parse takes.
  for (int k = argc - 1; k >= 1; --k) {
    const std::string a = argv[k];
    const size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
    // Only "--name=..." with a name CLI11 knows is rewritten; eq > 2 keeps "--=x" out, and unknown
    // options pass unchanged for RefuseUnknown.
    const CLI::Option* named = eq != std::string::npos && eq > 2 ? app.get_option_no_throw(a.substr(0, eq)) : nullptr;
    if (named && named->get_items_expected_max() == 0) {
      // A flag given any value, "--quiet=" or "--quiet=true" alike, gains one more '=', a value
      // CLI11 refuses under disable_flag_override, and the catch below reports that the flag takes
      // no value.
      args.push_back(a + "=");  // never "" or "true": CLI11 refuses it
    } else if (named && eq + 1 == a.size()) {
      // "--out=" becomes "--out" followed by an empty argument. The empty one is pushed first
      // because the vector is reversed, so CLI11 reads the option and then "" as its value.
      args.emplace_back();
      args.push_back(a.substr(0, eq));
    } else {
      args.push_back(a);
    }
  }
  try {
    app.parse(args);
    // Catches unknown options after the last known one, which no callback saw.
    RefuseUnknown(app);
    // What remains is read as the inputs, in command-line order.
    o->inputs = app.remaining();
  } catch (const UsageError& e) {
    std::fprintf(stderr, "qelrender: %s\n", e.what());
    // The callback's message is printed as written, with no pointer to --help.
    return kExitUsage;
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help("qelrender").c_str(), stdout);
    return 0;
  } catch (const CLI::ArgumentMismatch& e) {
    // An option at the end with no value, or a flag given one.
    const std::string what = e.what();
    // The option's name is the text CLI11 puts before that phrase.
    const size_t flag = what.find(" was given a disallowed flag override");
    if (flag != std::string::npos) {
      std::fprintf(stderr, "qelrender: --%s takes no value\n", what.substr(0, flag).c_str());
    } else {
      // A value that never came is put down to the last argument: "qelrender --frames" reports
      // "--frames needs a value".
      const std::string last = argc > 1 ? Spelled(argv[argc - 1]) : std::string("an option");
      std::fprintf(stderr, "qelrender: %s needs a value (see --help)\n", last.c_str());
    }
    return kExitUsage;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "qelrender: %s (see --help)\n", e.what());
    return kExitUsage;
  }
  // nullopt tells main to go on; any number is the status to exit with.
  return std::nullopt;
}

void CheckOptionsTogether(Options* o) {
  // --mask-plugin alone means --mask auto; with --mask none it is a mistake.
  if (!o->maskPlugin.empty() && !o->maskGiven) o->mask = "auto";
  // "--mask none --mask-plugin p" fails here, since maskGiven kept the mask empty.
  if (!o->maskPlugin.empty() && o->mask != "auto") Fail(kExitUsage, "--mask-plugin goes with --mask auto");
  // Matte parameters only mean something when the matte plugin runs.
  if (!o->maskParams.empty() && o->mask != "auto") Fail(kExitUsage, "--mask-param goes with --mask auto");
  // Warm-up frames are the ones before --first-frame: --warmup 10 --first-frame 5 fails, --warmup
  // 5 --first-frame 10 passes.
  if (o->warmup > o->firstFrame)
    Fail(kExitUsage, "--warmup " + std::to_string(o->warmup) + " needs --first-frame " +
                         std::to_string(o->warmup) + " or more (warm-up frames come before it)");
}

}  // namespace qelrender
