// A loaded FFGL 2 plugin, driven the way a video host drives it: the library is
// opened, plugMain and SetLogCallback are resolved, and every host request is
// one typed call that sends the exact records a host sends. Results are handed
// back as they came (result word, float bits, text) so callers can test them.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/ffgl.h"

namespace hostkit {

// Identity record (code 0) with the fixed-size text fields turned into strings.
struct PluginIdentity {
  uint32_t apiMajor = 0;
  uint32_t apiMinor = 0;
  std::string uniqueId;  // the 4 characters as stored
  std::string name;      // up to 16 characters, cut at the first NUL
  uint32_t type = 0;
};

// Extended identity record (code 13).
struct PluginVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string description;
  std::string about;
};

// Everything a host asks about one parameter before showing it.
struct ParamInfo {
  uint32_t index = 0;
  std::string name;         // code 5
  std::string displayName;  // code 51; empty when the plugin gave none
  uint32_t type = 0;        // code 15
  float defaultValue = 0;   // code 6
  bool hasRange = false;    // code 41 succeeded
  float min = 0, max = 1;   // code 41
  std::vector<std::string> optionLabels;  // codes 31, 35
  std::vector<float> optionValues;        // code 36
  // The name a user sees: the display name, else the code-5 name.
  const std::string& ShownName() const { return displayName.empty() ? name : displayName; }
};

// Name of a parameter type code ("standard", "option", ...), for listings.
const char* ParamTypeName(uint32_t type);

class Plugin {
 public:
  // Opens the library at `path` (UTF-8) and resolves its exports. Null and a
  // readable *error when the file cannot be loaded or has no plugMain.
  static std::unique_ptr<Plugin> Load(const std::string& path, std::string* error);
  // The same calls on entry points linked into this program (a wrapper module
  // built from the plugin's sources); nothing is loaded or unloaded.
  static std::unique_ptr<Plugin> FromEntryPoints(ffgl::PlugMainFn main, ffgl::SetLogCallbackFn setLog,
                                                 const std::string& name);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const std::string& Path() const { return path_; }

  // The raw entry point, for requests the typed calls below do not cover and
  // for sending deliberately bad input.
  ffgl::FFMixed Call(uint32_t code, ffgl::FFMixed input, void* instance = nullptr) const;
  uint32_t CallWord(uint32_t code, uint32_t input, void* instance = nullptr) const {
    return Call(code, ffgl::Mixed(input), instance).UIntValue;
  }
  uint32_t CallRecord(uint32_t code, const void* record, void* instance = nullptr) const {
    return Call(code, ffgl::MixedPtr(record), instance).UIntValue;
  }

  // SetLogCallback; false when the plugin does not export it.
  bool SetLogCallback(ffgl::LogFn log) const;
  bool HasSetLogCallback() const { return setLog_ != nullptr; }

  // --- Description queries (no instance) ---------------------------------------
  std::optional<PluginIdentity> Identity() const;              // 0
  std::optional<PluginVersion> Version() const;                // 13
  uint32_t Initialise() const;                                 // 34
  uint32_t Deinitialise() const;                               // 2
  uint32_t ParameterCount() const;                             // 4
  std::optional<std::string> ParameterName(uint32_t i) const;  // 5
  uint32_t ParameterDefaultBits(uint32_t i) const;             // 6
  float ParameterDefault(uint32_t i) const { return ffgl::BitsFloat(ParameterDefaultBits(i)); }
  uint32_t ParameterType(uint32_t i) const;                    // 15
  uint32_t ParameterUsage(uint32_t i) const;                   // 32
  uint32_t ParameterVisibility(uint32_t i, void* instance = nullptr) const;  // 45
  // Code 41: min and max, or nothing when the plugin answers failure.
  std::optional<std::pair<float, float>> ParameterRange(uint32_t i) const;
  uint32_t OptionCount(uint32_t i) const;                                    // 31
  std::optional<std::string> OptionLabel(uint32_t i, uint32_t k) const;      // 35
  uint32_t OptionValueBits(uint32_t i, uint32_t k) const;                    // 36
  // Codes 50 and 51 with a buffer of `maxToWrite` characters; the text the
  // plugin copied (it writes no terminating NUL), or nothing on failure.
  std::optional<std::string> ParameterGroup(uint32_t i, uint32_t maxToWrite = 256) const;
  std::optional<std::string> ParameterDisplayName(uint32_t i, void* instance = nullptr,
                                                  uint32_t maxToWrite = 256) const;
  uint32_t Capability(uint32_t cap) const;  // 10
  std::optional<std::string> ShortName() const;  // 33

  // Every parameter as a host collects it (4, 5, 51, 15, 6, 41, 31, 35, 36).
  std::vector<ParamInfo> DescribeParameters() const;

  // --- Instance calls ------------------------------------------------------------
  // Code 18 on the current GL context; null when the plugin answers failure.
  void* Instantiate(const ffgl::ViewportStruct& viewport) const;
  uint32_t Deinstantiate(void* instance) const;                                    // 19
  uint32_t ProcessFrame(void* instance, const ffgl::ProcessOpenGLStruct& frame) const;  // 17
  uint32_t SetTime(void* instance, double seconds) const;                          // 20
  uint32_t SetTempo(void* instance, float bpm, float barPhase) const;              // 38
  uint32_t Resize(void* instance, const ffgl::ViewportStruct& viewport) const;     // 23
  uint32_t Connect(void* instance) const;                                          // 21
  uint32_t Disconnect(void* instance) const;                                       // 22
  uint32_t SetHostInfo(void* instance, const char* name, const char* version) const;  // 39
  uint32_t SetParameter(void* instance, uint32_t i, float value) const;            // 8
  uint32_t SetTextParameter(void* instance, uint32_t i, const char* text) const;   // 8
  uint32_t GetParameterBits(void* instance, uint32_t i) const;                     // 9
  float GetParameter(void* instance, uint32_t i) const {
    return ffgl::BitsFloat(GetParameterBits(instance, i));
  }
  std::optional<std::string> ParameterDisplayText(void* instance, uint32_t i) const;  // 7
  uint32_t InputStatus(void* instance, uint32_t input) const;                      // 16

 private:
  Plugin() = default;
  std::string path_;
  void* library_ = nullptr;
  ffgl::PlugMainFn main_ = nullptr;
  ffgl::SetLogCallbackFn setLog_ = nullptr;
};

// The bar phase (0..1) a host with this tempo sends at `seconds` on its clock.
float BarPhase(double seconds, double bpm, int beatsPerBar = 4);

// Whether a result word that carries a pointer (codes 0, 5, 13, 18, ...) is a
// failure: a null pointer, or FF_FAIL in the low word.
bool IsFailPointer(ffgl::FFMixed result);

}  // namespace hostkit
