/*
 * Turns the command line's NAME=VALUE pairs into the floats a plugin's parameters take, and prints
 * a plugin's parameter table. ResolveParams takes the given pairs in order. It finds each
 * parameter with FindParam, converts its text with ParamValue, and ends the program through Fail
 * on the first unknown name or bad value. The returned Settings point into the list it was given,
 * so that list must outlive them.
 */
#include "params.h"

#include <cmath>
#include <cstdio>

namespace qelrender {

// Three passes in falling strictness. An exact name match anywhere in the list wins over an exact
// display-name match earlier in it, and only when both fail does the Normalised comparison run, so
// "bg_hue" finds "Bg Hue".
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

// %g gives at most six significant digits and drops trailing zeros: 0.5f prints as 0.5, 1e7f as
// 1e+07.
std::string NumberText(float v) {
  char s[32];
  std::snprintf(s, sizeof s, "%g", static_cast<double>(v));
  return s;
}

bool ParamValue(const hostkit::ParamInfo& p, const std::string& text, float* out, std::string* error) {
  if (p.type == ffgl::kTypeOption) {
    const std::string n = Normalised(text);
    // Labels are tried before indices, so a label that reads as a number is taken as a label. With
    // labels "Add", "Multiply" and values 0, 0.5, "multiply" gives 0.5; without a value list, the
    // label's position is sent instead.
    for (size_t k = 0; k < p.optionLabels.size(); ++k) {
      if (Normalised(p.optionLabels[k]) == n) {
        *out = k < p.optionValues.size() ? p.optionValues[k] : static_cast<float>(k);
        return true;
      }
    }
    int index = 0;
    // A bare index picks the same entry its label would: "1" in the example above also gives 0.5.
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
  // Events take the same on/off words as booleans, and the match ignores case, so "ON" and "Yes"
  // work.
  if (p.type == ffgl::kTypeBoolean || p.type == ffgl::kTypeEvent) {
    const std::string v = Lower(text);
    if (v == "on" || v == "true" || v == "yes" || v == "1") { *out = 1.0f; return true; }
    if (v == "off" || v == "false" || v == "no" || v == "0") { *out = 0.0f; return true; }
    *error = p.name + " is on or off, not \"" + text + "\"";
    return false;
  }
  // Numbers are not clamped here; ResolveParams only warns when one falls outside the range.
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
  // Identity may be absent, in which case only the table prints; any type other than effect or
  // source is labelled mixer.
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
      // An option's default is stored as a float and rounded to the index whose label it shows.
      // The range column is replaced by each option's value and label, with 0 where a value is
      // missing.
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

Settings ResolveParams(const std::vector<hostkit::ParamInfo>& params, const NamedValues& given,
                       const std::string& whose) {
  Settings settings;
  std::string error;
  // Given names keep their order, and a name given twice yields two entries, the later after the
  // earlier.
  for (const auto& [name, text] : given) {
    const hostkit::ParamInfo* p = FindParam(params, name);
    if (!p) {
      std::string names;
      for (const auto& q : params) names += (names.empty() ? "" : ", ") + q.name;
      Fail(kExitUsage, "no parameter \"" + name + "\"" + whose + " (parameters: " + names + ")");
    }
    float v = 0;
    if (!ParamValue(*p, text, &v, &error)) Fail(kExitUsage, error);
    // Options are not checked against min..max; an out-of-range number is still kept after the
    // warning.
    if (p->hasRange && p->type != ffgl::kTypeOption && (v < p->min || v > p->max))
      std::fprintf(stderr, "qelrender: warning: %s = %g is outside its range %g .. %g\n", p->name.c_str(),
                   static_cast<double>(v), static_cast<double>(p->min), static_cast<double>(p->max));
    settings.emplace_back(p, v);
  }
  return settings;
}

}  // namespace qelrender
