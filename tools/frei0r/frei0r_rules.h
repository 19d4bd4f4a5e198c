// The rules between frei0r hosts and the FFGL plugin inside the frei0r module,
// kept free of GL so they can be tested on their own: how a frei0r double or
// string becomes an FFGL parameter value and back, how a setting is written in
// ffmpeg's filter_params, and how the host's time argument becomes seconds.
#pragma once
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostkit/plugin.h"

namespace qelfrei0r {

// frei0r parameter types (frei0r.h), repeated so this header needs no host headers.
constexpr int kF0rBool = 0;
constexpr int kF0rDouble = 1;
constexpr int kF0rString = 4;

// The frei0r type a plugin parameter is shown with. Options are strings, so
// that every host can name them: GStreamer shows doubles only as 0..1.
inline int Frei0rType(const hostkit::ParamInfo& p) {
  if (p.type == ffgl::kTypeOption) return kF0rString;
  return p.type == ffgl::kTypeBoolean || p.type == ffgl::kTypeEvent ? kF0rBool : kF0rDouble;
}

// The module's own "Mask" parameter, described as an option of the plugin's.
inline hostkit::ParamInfo MaskParam(uint32_t index) {
  hostkit::ParamInfo p;
  p.index = index;
  p.name = "Mask";
  p.type = ffgl::kTypeOption;
  p.optionLabels = {"None", "Auto"};
  p.optionValues = {0.0f, 1.0f};
  return p;
}

// Lower case, '_' as ' ', no surrounding blanks: "gas_fire" and " Gas Fire" meet.
inline std::string NormalisedLabel(const std::string& text) {
  std::string n;
  for (char c : text) n += c == '_' ? ' ' : char(std::tolower(static_cast<unsigned char>(c)));
  const size_t a = n.find_first_not_of(" \t"), b = n.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : n.substr(a, b - a + 1);
}

// frei0r double -> the value the FFGL host call carries. Ranges map 0..1 onto
// their minimum..maximum, options take their index (0, 1, 2, ...; rounded and
// clamped), booleans are on from 0.5. Other types pass the number through.
// False for a value that is not a number: the parameter keeps its value.
inline bool ToPluginValue(const hostkit::ParamInfo& p, double x, float* out) {
  if (!std::isfinite(x)) return false;
  if (p.type == ffgl::kTypeBoolean || p.type == ffgl::kTypeEvent) {
    *out = x >= 0.5 ? 1.0f : 0.0f;
  } else if (p.type == ffgl::kTypeOption) {
    const double last = p.optionLabels.empty() ? 0.0 : double(p.optionLabels.size() - 1);
    const size_t k = size_t(std::clamp(std::round(x), 0.0, last));
    *out = k < p.optionValues.size() ? p.optionValues[k] : float(k);
  } else if (p.hasRange) {
    *out = float(p.min + std::clamp(x, 0.0, 1.0) * (double(p.max) - p.min));
  } else {
    *out = float(x);
  }
  return true;
}

// frei0r string -> the value of an option: its label (any case, '_' for a
// space) or a number, read as the index a double carried before options were
// strings (rounded, clamped to the options). False for anything else.
inline bool OptionFromText(const hostkit::ParamInfo& p, const std::string& text, float* out) {
  if (p.type != ffgl::kTypeOption || p.optionLabels.empty()) return false;
  const std::string n = NormalisedLabel(text);
  for (size_t k = 0; k < p.optionLabels.size(); ++k) {
    if (NormalisedLabel(p.optionLabels[k]) == n) {
      *out = k < p.optionValues.size() ? p.optionValues[k] : float(k);
      return true;
    }
  }
  if (n.empty()) return false;
  char* end = nullptr;
  const double x = std::strtod(n.c_str(), &end);
  if (*end != '\0') return false;
  return ToPluginValue(p, x, out);
}

// The label of an option's value, for f0r_get_param_value.
inline std::string OptionText(const hostkit::ParamInfo& p, float v) {
  for (size_t k = 0; k < p.optionLabels.size(); ++k)
    if ((k < p.optionValues.size() ? p.optionValues[k] : float(k)) == v) return p.optionLabels[k];
  return p.optionLabels.empty() ? std::string() : p.optionLabels[0];
}

// The inverse, for f0r_get_param_value.
inline double FromPluginValue(const hostkit::ParamInfo& p, float v) {
  if (p.type == ffgl::kTypeBoolean || p.type == ffgl::kTypeEvent) return v != 0.0f ? 1.0 : 0.0;
  if (p.type == ffgl::kTypeOption) {
    for (size_t k = 0; k < p.optionValues.size(); ++k)
      if (p.optionValues[k] == v) return double(k);
    return std::round(double(v));
  }
  if (p.hasRange && p.max != p.min) return (double(v) - p.min) / (double(p.max) - p.min);
  return double(v);
}

// The explanation a frei0r host shows beside a parameter.
inline std::string Explanation(const hostkit::ParamInfo& p) {
  if (p.type == ffgl::kTypeOption) {
    std::string s = "label or index:";
    for (size_t k = 0; k < p.optionLabels.size(); ++k)
      s += (k ? ", " : " ") + std::to_string(k) + " " + p.optionLabels[k];
    return s;
  }
  if (p.type == ffgl::kTypeBoolean || p.type == ffgl::kTypeEvent)
    return "off below 0.5, on from 0.5";
  if (p.hasRange) {
    char s[96];
    std::snprintf(s, sizeof s, "0..1 maps to %g..%g", double(p.min), double(p.max));
    return s;
  }
  return "";
}

// One slot of ffmpeg's filter_params for the plugin value `v`: an option's
// label, y or n for a switch (what ffmpeg's frei0r filter takes for a bool),
// else the 0..1 double, as short as it can be while it still gives `v`.
inline std::string FilterParamText(const hostkit::ParamInfo& p, float v) {
  if (p.type == ffgl::kTypeOption) return OptionText(p, v);
  if (p.type == ffgl::kTypeBoolean || p.type == ffgl::kTypeEvent) return v != 0.0f ? "y" : "n";
  const double x = FromPluginValue(p, v);
  char text[40] = "0";
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, x);
    float back = 0;
    if (ToPluginValue(p, std::strtod(text, nullptr), &back) && back == v) break;
  }
  return text;
}

// ffmpeg's filter_params for the module: every slot in the module's order
// ('|' between them), `values` for the plugin's parameters, then BPM and Mask.
inline std::string FilterParams(const std::vector<hostkit::ParamInfo>& params,
                                const std::vector<float>& values, double bpm, bool mask) {
  std::string s;
  for (size_t i = 0; i < params.size() && i < values.size(); ++i)
    s += (i ? "|" : "") + FilterParamText(params[i], values[i]);
  char tempo[40];
  std::snprintf(tempo, sizeof tempo, "%.9g", bpm / 1000.0);
  return s + "|" + tempo + "|" + (mask ? "Auto" : "None");
}

// The frei0r time argument in seconds. The standard says seconds, and MLT and
// GStreamer send seconds; libavfilter (ffmpeg, ffplay, mpv) sends milliseconds.
// A host known to send milliseconds is named when the clock is made; for any
// other host the unit is read from the steps between frames: a forward step
// below 1 can only be seconds (above 1000 frames per second otherwise), and two
// forward steps in a row between 1 and 1000 are milliseconds (a seconds host
// would be running below one frame per second). Until then, seconds.
//
// A time that is not a number or absurd (ffmpeg 5.1 sends its "no timestamp"
// value scaled when it copies a frame to repack its rows) moves the clock on by
// the last step seen, or by 1/30 s before there was one.
class HostClock {
 public:
  explicit HostClock(bool milliseconds = false) : ms_(milliseconds), known_(milliseconds) {}

  double Seconds(double raw) {
    if (!std::isfinite(raw) || std::fabs(raw) > 1e12) {
      last_ = started_ ? last_ + step_ : 0.0;
      started_ = true;
      hasPrevious_ = false;
      return last_;
    }
    if (!known_ && hasPrevious_) {
      const double step = raw - previous_;
      if (step > 0.0 && step < 1.0) {
        ms_ = false;
        msSteps_ = 0;
      } else if (step >= 1.0 && step <= 1000.0) {
        if (++msSteps_ >= 2) ms_ = true;
      } else {
        msSteps_ = 0;
      }
    }
    const double seconds = ms_ ? raw / 1000.0 : raw;
    if (hasPrevious_ && seconds > last_ && seconds - last_ <= 1.0) step_ = seconds - last_;
    previous_ = raw;
    hasPrevious_ = true;
    started_ = true;
    last_ = seconds;
    return last_;
  }
  bool Milliseconds() const { return ms_; }

 private:
  bool ms_;
  bool known_;
  bool started_ = false;
  bool hasPrevious_ = false;
  int msSteps_ = 0;
  double previous_ = 0.0;
  double last_ = 0.0;
  double step_ = 1.0 / 30.0;
};

// Whether a frame carries on from the frame before it or starts the effect's
// history afresh, from the frame times in seconds. An editor asks for frames
// in order while it plays and for any frame when the user seeks or scrubs; the
// effect (motion, inertia, debris, the learnt empty scene) must then give what
// a render started at that frame gives, so that a frame is the same however
// it was reached. A frame starts afresh when its time is the last frame's or
// earlier (a seek back, a paused frame drawn again, a frame out of order) or
// more than two frames and a half after it (a seek forward). The frame step
// is the smallest step seen; a host that keeps skipping frames at a steady
// longer step (frames dropped while playing in real time) is followed after
// the second such step. A step above a second is never a frame step: the
// plugin itself counts history that old as stale.
class FrameSequence {
 public:
  static constexpr double kMaxFrameStep = 1.0;
  static constexpr double kFrameSlack = 2.5;  // steps of up to 2.5 frames carry on

  // True when the frame at `seconds` starts afresh (never the first frame).
  bool StartsAfresh(double seconds) {
    if (!started_) {
      started_ = true;
      last_ = seconds;
      return false;
    }
    const double step = seconds - last_;
    last_ = seconds;
    if (!(step > 0.0)) {
      skipped_ = 0.0;
      return true;
    }
    const bool steady = skipped_ > 0.0 && std::fabs(step - skipped_) <= 0.1 * skipped_;
    if ((frame_ > 0.0 && step <= kFrameSlack * frame_) ||
        ((frame_ == 0.0 || steady) && step <= kMaxFrameStep)) {
      frame_ = frame_ > 0.0 && !steady ? std::min(frame_, step) : step;
      skipped_ = 0.0;
      return false;
    }
    skipped_ = step;
    return true;
  }

 private:
  bool started_ = false;
  double last_ = 0.0;
  double frame_ = 0.0;    // the frame step; 0 until a step has been seen
  double skipped_ = 0.0;  // the last forward step that started afresh
};

// Whether a module that calls f0r_update (its file name) is known to send milliseconds.
inline bool CallerSendsMilliseconds(const char* file) {
  if (!file) return false;
  const char* base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  return std::strncmp(base, "libavfilter", 11) == 0 || std::strcmp(base, "ffmpeg") == 0 ||
         std::strcmp(base, "ffplay") == 0;
}

}  // namespace qelfrei0r
