/*
 * Turns a plugin's parameter list into OBS settings and properties, and turns the settings back
 * into plugin values. SetDefaults, AddProperties and PluginValue all key a setting by the
 * parameter's name, and all skip the same hidden parameters through Shown. An option stores its
 * entry's index, and PluginValue maps that index back to the entry's value. FindParam goes the
 * other way, from a button's property name back to the parameter's index.
 */
#include "obs_params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/ffgl.h"

namespace qelobs {
namespace {

// Everything that is not boolean, event, option or integer counts as a number and becomes a float
// slider.
bool IsNumber(const hostkit::ParamInfo& p) {
  return p.type != ffgl::kTypeBoolean && p.type != ffgl::kTypeEvent &&
         p.type != ffgl::kTypeOption && p.type != ffgl::kTypeInteger;
}

// A parameter without a range is treated as 0 to 1.
float Low(const hostkit::ParamInfo& p) { return p.hasRange ? p.min : 0.0f; }
float High(const hostkit::ParamInfo& p) { return p.hasRange ? p.max : 1.0f; }

// The option entry whose value is `v` (the nearest one).
int OptionIndex(const hostkit::ParamInfo& p, float v) {
  // Ties keep the earlier entry, and an empty value list gives 0. For example, with values {0,
  // 0.5, 1} and v = 0.6, k = 1 is nearer (0.1 against 0.6), so the result is 1.
  int best = 0;
  for (size_t k = 1; k < p.optionValues.size(); ++k)
    if (std::fabs(p.optionValues[k] - v) < std::fabs(p.optionValues[size_t(best)] - v)) best = int(k);
  return best;
}

}  // namespace

bool Shown(const hostkit::ParamInfo& p) {
  return p.type != ffgl::kTypeText && p.type != ffgl::kTypeFile && p.type != ffgl::kTypeBuffer &&
         !(p.type == ffgl::kTypeOption && p.optionLabels.empty());
}

void SetDefaults(obs_data_t* settings, const std::vector<hostkit::ParamInfo>& params) {
  for (const auto& p : params) {
    if (!Shown(p)) continue;
    const char* key = p.name.c_str();
    switch (p.type) {
      case ffgl::kTypeEvent: break;
      // Any nonzero default counts as checked.
      case ffgl::kTypeBoolean: obs_data_set_default_bool(settings, key, p.defaultValue != 0.0f); break;
      case ffgl::kTypeOption: obs_data_set_default_int(settings, key, OptionIndex(p, p.defaultValue)); break;
      case ffgl::kTypeInteger: obs_data_set_default_int(settings, key, std::lround(p.defaultValue)); break;
      default: obs_data_set_default_double(settings, key, p.defaultValue); break;
    }
  }
}

void AddProperties(obs_properties_t* props, const std::vector<hostkit::ParamInfo>& params,
                   obs_property_clicked_t pressed) {
  for (const auto& p : params) {
    if (!Shown(p)) continue;
    const char* key = p.name.c_str();
    const char* label = p.ShownName().c_str();
    if (p.type == ffgl::kTypeEvent) {
      obs_properties_add_button(props, key, label, pressed);
    } else if (p.type == ffgl::kTypeBoolean) {
      obs_properties_add_bool(props, key, label);
    } else if (p.type == ffgl::kTypeOption) {
      obs_property_t* list =
          obs_properties_add_list(props, key, label, OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
      for (size_t k = 0; k < p.optionLabels.size(); ++k)
        obs_property_list_add_int(list, p.optionLabels[k].c_str(), static_cast<long long>(k));
    } else if (p.type == ffgl::kTypeInteger) {
      // The bounds are rounded, so a range of 0.4 to 9.6 gives a slider from 0 to 10 in steps of
      // 1.
      obs_properties_add_int_slider(props, key, label, int(std::lround(Low(p))),
                                    int(std::lround(High(p))), 1);
    } else if (IsNumber(p)) {
      const double low = Low(p), high = High(p);
      // The step is a thousandth of the range: 0 to 2 steps by 0.002.
      obs_properties_add_float_slider(props, key, label, low, high, (high - low) / 1000.0);
    }
  }
}

float PluginValue(obs_data_t* settings, const hostkit::ParamInfo& p) {
  const char* key = p.name.c_str();
  switch (p.type) {
    case ffgl::kTypeBoolean: return obs_data_get_bool(settings, key) ? 1.0f : 0.0f;
    case ffgl::kTypeEvent: return 0.0f;
    case ffgl::kTypeOption: {
      const long long k = obs_data_get_int(settings, key);
      // A stored index that no longer names an entry, or a negative one, sends the plugin's
      // default instead.
      if (k < 0 || size_t(k) >= p.optionValues.size()) return p.defaultValue;
      return p.optionValues[size_t(k)];
    }
    case ffgl::kTypeInteger:
      // The stored integer is clamped into the parameter's range, so a value kept from a wider
      // range cannot reach the plugin.
      return std::clamp(float(obs_data_get_int(settings, key)), Low(p), High(p));
    default: {
      const double v = obs_data_get_double(settings, key);
      // NaN or infinity falls back to the default; any other value is clamped, so 7.5 in a 0 to 1
      // range sends 1.
      return std::isfinite(v) ? std::clamp(float(v), Low(p), High(p)) : p.defaultValue;
    }
  }
}

// Linear search that returns the first parameter with that name. A null key, which
// obs_property_name may give, returns -1.
int FindParam(const std::vector<hostkit::ParamInfo>& params, const char* key) {
  if (!key) return -1;
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i].name == key) return int(i);
  return -1;
}

}  // namespace qelobs
