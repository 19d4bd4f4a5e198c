// The effect's parameter list as the host sees it: names (also the uniform
// names), type codes, current values, ranges and option labels.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

struct Param {
  std::string name;         // uniform name and FindParam key
  std::string displayName;  // what the host shows
  uint32_t type = 10;       // FFGL parameter type code
  float value = 0.0f;
  float defaultValue = 0.0f;
  float min = 0.0f;         // range parameters
  float max = 1.0f;
  std::vector<std::string> options;  // option parameters: labels in index order
  std::string text;                  // text and file parameters
  bool eventPending = false;         // event parameters: a trigger not yet taken


  bool IsText() const { return type == 100 || type == 14; }
  bool IsOption() const { return type == 11; }
  bool IsEvent() const { return type == 1; }
};

class ParamList {
 public:
  void AddRange(std::string name, float defaultValue, float min, float max);
  void AddOption(std::string name, int defaultIndex, std::vector<std::string> labels);
  // An event (a button): a non-zero value the host sets is a trigger.
  void AddEvent(std::string name);

  size_t Count() const { return params_.size(); }
  bool Has(uint32_t index) const { return index < params_.size(); }
  Param& operator[](size_t i) { return params_[i]; }
  const Param& operator[](size_t i) const { return params_[i]; }
  const std::vector<Param>& All() const { return params_; }

  // The parameter whose name equals `name` exactly, or null.
  const Param* Find(std::string_view name) const;
  // Its value, or `fallback` when no parameter has that name.
  float ValueOr(std::string_view name, float fallback) const;

  // Stores a float for parameter `index` by the rules of its kind (an option
  // keeps the value as set when its whole part names an entry, else 0; a
  // range is clamped to its limits). Fails for
  // an index past the list, a text parameter or a value that is not finite.
  bool SetFloat(uint32_t index, float value);

  // True (and forgets them) when the event parameter `index` was triggered
  // since the last call.
  bool TakeEvent(uint32_t index);

  // Shows each name with '_' turned into spaces.
  void SetDisplayNamesFromNames();

 private:
  std::vector<Param> params_;
};

// The uniform declarations of the parameter list, one line per parameter or
// colour group, in list order.
std::string ParamUniformDeclarations(const ParamList& params);

// Six-sector HSV to RGB (hue 1.0 counts as 0.0, saturation 0 gives grey).
void HsvToRgb(float h, float s, float v, float* r, float* g, float* b);

}  // namespace qel
