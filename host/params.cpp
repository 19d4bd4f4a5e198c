/*
 * Builds and edits the effect's parameter list: the Add methods append parameters tagged with
 * their kind's type code, and SetFloat applies each kind's value rules and raises event triggers
 * that TakeEvent later consumes. ParamUniformDeclarations turns the list into GLSL uniform lines,
 * and HsvToRgb converts hue groups for upload.
 */
#include "host/params.h"

#include <cmath>

namespace qel {

void ParamList::AddRange(std::string name, float defaultValue, float min, float max) {
  Param p;
  p.name = std::move(name);
  p.displayName = p.name;
  p.type = 10;
  p.value = p.defaultValue = defaultValue;
  p.min = min;
  p.max = max;
  params_.push_back(std::move(p));
}

void ParamList::AddOption(std::string name, int defaultIndex, std::vector<std::string> labels) {
  Param p;
  p.name = std::move(name);
  p.displayName = p.name;
  p.type = 11;
  p.value = p.defaultValue = static_cast<float>(defaultIndex);
  p.min = 0.0f;
  // With no labels max is 0, and SetFloat then maps every value to 0.
  p.max = labels.empty() ? 0.0f : static_cast<float>(labels.size() - 1);
  p.options = std::move(labels);
  params_.push_back(std::move(p));
}

void ParamList::AddEvent(std::string name) {
  Param p;
  p.name = std::move(name);
  p.displayName = p.name;
  p.type = 1;
  params_.push_back(std::move(p));
}

bool ParamList::TakeEvent(uint32_t index) {
  if (!Has(index) || !params_[index].IsEvent() || !params_[index].eventPending) return false;
  params_[index].eventPending = false;
  return true;
}

const Param* ParamList::Find(std::string_view name) const {
  for (const Param& p : params_) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

float ParamList::ValueOr(std::string_view name, float fallback) const {
  const Param* p = Find(name);
  return p ? p->value : fallback;
}

bool ParamList::SetFloat(uint32_t index, float value) {
  if (!Has(index) || !std::isfinite(value)) return false;
  Param& p = params_[index];
  if (p.IsText()) return false;
  if (p.IsOption()) {
    // The value the host set is kept (readers round it) when its whole part
    // names an entry; anything else selects the first entry.
    const bool names = value >= 0.0f && std::trunc(value) < static_cast<float>(p.options.size());
    p.value = names ? value : 0.0f;
  } else if (p.type == 10) {
    // A range parameter keeps its value between its minimum and maximum.
    p.value = value < p.min ? p.min : (value > p.max ? p.max : value);
  } else {
    p.value = value;
    // Other kinds are stored unclamped; only a non-zero value on an event raises the trigger, so
    // setting 0 leaves an earlier one pending.
    if (p.IsEvent() && value != 0.0f) p.eventPending = true;
  }
  return true;
}

void ParamList::SetDisplayNamesFromNames() {
  for (Param& p : params_) {
    p.displayName = p.name;
    for (char& c : p.displayName) {
      if (c == '_') c = ' ';
    }
  }
}

std::string ParamUniformDeclarations(const ParamList& params) {
  std::string out;
  const auto& all = params.All();
  const size_t n = all.size();
  for (size_t i = 0; i < n;) {
    // A red-green-blue or hue-saturation-brightness-alpha run becomes one vector named after its
    // first member; UploadParamValues folds the same runs.
    if (i + 2 < n && all[i].type == 2 && all[i + 1].type == 3 && all[i + 2].type == 4) {
      out += "uniform vec3 " + all[i].name + ";\n";
      i += 3;
    } else if (i + 3 < n && all[i].type == 200 && all[i + 1].type == 201 &&
               all[i + 2].type == 202 && all[i + 3].type == 203) {
      out += "uniform vec4 " + all[i].name + ";\n";
      i += 4;
    } else {
      // Booleans and events become bool, type 12 gets no line, and every other type becomes a
      // float.
      const uint32_t t = all[i].type;
      if (t == 0 || t == 1) {
        out += "uniform bool " + all[i].name + ";\n";
      } else if (t != 12) {
        out += "uniform float " + all[i].name + ";\n";
      }
      i += 1;
    }
  }
  return out;
}

void HsvToRgb(float h, float s, float v, float* r, float* g, float* b) {
  if (s <= 0.0f) {
    *r = *g = *b = v;
    return;
  }
  // Without this, h = 1.0 gives sector 6, which falls to the default case and yields r = v, g = p,
  // b = v instead of sector 0's red.
  if (h >= 1.0f) h = 0.0f;
  const float hh = h * 6.0f;
  const int sector = static_cast<int>(hh);
  // Example: h = 0.5 gives hh = 3, sector 3 and f = 0, so r = p and g = b = v.
  const float f = hh - static_cast<float>(sector);
  const float p = v * (1.0f - s);
  const float q = v * (1.0f - s * f);
  const float t = v * (1.0f - s * (1.0f - f));
  switch (sector) {
    case 0: *r = v; *g = t; *b = p; break;
    case 1: *r = q; *g = v; *b = p; break;
    case 2: *r = p; *g = v; *b = t; break;
    case 3: *r = p; *g = q; *b = v; break;
    case 4: *r = t; *g = p; *b = v; break;
    default: *r = v; *g = p; *b = q; break;
  }
}

}  // namespace qel
