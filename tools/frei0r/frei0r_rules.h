// The rules between frei0r hosts and the FFGL plugin inside the frei0r module,
// kept free of GL so they can be tested on their own: how a frei0r double
// becomes an FFGL parameter value and back, and how the host's time argument
// becomes seconds.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "hostkit/plugin.h"

namespace qelfrei0r {

// frei0r parameter types (frei0r.h), repeated so this header needs no host headers.
constexpr int kF0rBool = 0;
constexpr int kF0rDouble = 1;

// The frei0r type a plugin parameter is shown with.
inline int Frei0rType(const hostkit::ParamInfo& p) {
  return p.type == ffgl::kTypeBoolean || p.type == ffgl::kTypeEvent ? kF0rBool : kF0rDouble;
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
    std::string s = "option index:";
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

// Whether a module that calls f0r_update (its file name) is known to send milliseconds.
inline bool CallerSendsMilliseconds(const char* file) {
  if (!file) return false;
  const char* base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  return std::strncmp(base, "libavfilter", 11) == 0 || std::strcmp(base, "ffmpeg") == 0 ||
         std::strcmp(base, "ffplay") == 0;
}

}  // namespace qelfrei0r
