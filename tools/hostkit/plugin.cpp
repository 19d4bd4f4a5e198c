/*
 * Wraps a plugin's single plugMain entry point. Load opens a shared library with the platform
 * loader and looks up plugMain and the optional SetLogCallback. FromEntryPoints takes those
 * functions directly and loads no library. Each query and command is one call through plugMain
 * with a function code, an FFMixed argument and an optional instance handle. Results that are
 * pointers are checked with IsFailPointer and copied into std::string or small structs, so callers
 * keep no pointer into the plugin. The library stays open until the Plugin is destroyed, while
 * instance handles are only passed through.
 */
#include "plugin.h"

#include <cmath>
#include <cstring>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostkit {
namespace {

// --- The platform's library loader --------------------------------------------
#if defined(_WIN32)
std::wstring Widen(const std::string& utf8) {
  // An empty path skips both conversion calls.
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}
void* OpenLibrary(const std::string& path, std::string* error) {
  HMODULE m = LoadLibraryW(Widen(path).c_str());
  // The loader's error code is reported as a number.
  if (!m) *error = "LoadLibraryW failed (Windows error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(m);
}
void* LibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
// RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not at the first
// call.
void* OpenLibrary(const std::string& path, std::string* error) {
  // RTLD_LOCAL: like a host, keep the plugin's symbols to itself.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // dlerror can return null, hence the fallback text.
    const char* e = dlerror();
    *error = e ? e : "dlopen failed";
  }
  return h;
}
void* LibrarySymbol(void* library, const char* name) { return dlsym(library, name); }
void CloseLibrary(void* library) { dlclose(library); }
#endif

// A fixed-size field may be full with no NUL at the end. Reading stops at the first NUL or after n
// bytes, so a full 16-byte name gives 16 characters.
std::string FixedText(const char* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != '\0') ++len;
  return std::string(p, len);
}

}  // namespace

// Codes not listed here give "unknown".
const char* ParamTypeName(uint32_t type) {
  switch (type) {
    case ffgl::kTypeBoolean: return "boolean";
    case ffgl::kTypeEvent: return "event";
    case ffgl::kTypeRed: return "red";
    case ffgl::kTypeGreen: return "green";
    case ffgl::kTypeBlue: return "blue";
    case ffgl::kTypeXPos: return "x position";
    case ffgl::kTypeYPos: return "y position";
    case ffgl::kTypeStandard: return "standard";
    case ffgl::kTypeOption: return "option";
    case ffgl::kTypeBuffer: return "buffer";
    case ffgl::kTypeInteger: return "integer";
    case ffgl::kTypeFile: return "file";
    case ffgl::kTypeText: return "text";
    case ffgl::kTypeHue: return "hue";
    case ffgl::kTypeSaturation: return "saturation";
    case ffgl::kTypeBrightness: return "brightness";
    case ffgl::kTypeAlpha: return "alpha";
    default: return "unknown";
  }
}

// The bar length in seconds is 60 * beatsPerBar / bpm. At 120 bpm and 4 beats a bar lasts 2 s, so
// 5 s gives fmod(2.5, 1) = 0.5.
float BarPhase(double seconds, double bpm, int beatsPerBar) {
  const double bar = 60.0 * beatsPerBar / bpm;
  const float phase = static_cast<float>(std::fmod(seconds / bar, 1.0));
  // fmod keeps the sign of its argument: -0.5 s gives -0.25, which shifts to 0.75.
  return phase < 0 ? phase + 1 : phase;
}

// A result counts as failed when its pointer is null or its word reads as kFail.
bool IsFailPointer(ffgl::FFMixed result) {
  return result.PointerValue == nullptr || result.UIntValue == ffgl::kFail;
}

std::unique_ptr<Plugin> Plugin::Load(const std::string& path, std::string* error) {
  std::string scratch;
  // A null `error` is allowed; messages go to a local string.
  if (!error) error = &scratch;
  void* library = OpenLibrary(path, error);
  if (!library) {
    *error = "cannot load plugin " + path + ": " + *error;
    return nullptr;
  }
  std::unique_ptr<Plugin> p(new Plugin());
  p->path_ = path;
  p->library_ = library;
  p->main_ = reinterpret_cast<ffgl::PlugMainFn>(LibrarySymbol(library, "plugMain"));
  // SetLogCallback is optional, so a null result here is not an error.
  p->setLog_ = reinterpret_cast<ffgl::SetLogCallbackFn>(LibrarySymbol(library, "SetLogCallback"));
  if (!p->main_) {
    *error = "plugin " + path + " does not export plugMain";
    return nullptr;  // the destructor closes the library
  }
  return p;
}

// No library is opened, so the destructor has nothing to close. `name` only labels the plugin. A
// null main gives null.
std::unique_ptr<Plugin> Plugin::FromEntryPoints(ffgl::PlugMainFn main, ffgl::SetLogCallbackFn setLog,
                                                const std::string& name) {
  if (!main) return nullptr;
  std::unique_ptr<Plugin> p(new Plugin());
  p->path_ = name;
  p->main_ = main;
  p->setLog_ = setLog;
  return p;
}

Plugin::~Plugin() {
  if (library_) CloseLibrary(library_);
}

ffgl::FFMixed Plugin::Call(uint32_t code, ffgl::FFMixed input, void* instance) const {
  return main_(code, input, instance);
}

// Returns false when the plugin does not export SetLogCallback.
bool Plugin::SetLogCallback(ffgl::LogFn log) const {
  if (!setLog_) return false;
  setLog_(log);
  return true;
}

std::optional<PluginIdentity> Plugin::Identity() const {
  const ffgl::FFMixed r = Call(ffgl::kGetInfo, ffgl::Mixed(0));
  if (IsFailPointer(r)) return std::nullopt;
  const auto* info = static_cast<const ffgl::PluginInfo*>(r.PointerValue);
  PluginIdentity id;
  id.apiMajor = info->apiMajor;
  id.apiMinor = info->apiMinor;
  // The unique ID is always four bytes and may contain NULs, so it is copied by length, not as C
  // text.
  id.uniqueId.assign(info->uniqueId, 4);
  id.name = FixedText(info->name, sizeof(info->name));
  id.type = info->type;
  return id;
}

std::optional<PluginVersion> Plugin::Version() const {
  const ffgl::FFMixed r = Call(ffgl::kGetExtendedInfo, ffgl::Mixed(0));
  if (IsFailPointer(r)) return std::nullopt;
  const auto* info = static_cast<const ffgl::PluginExtendedInfo*>(r.PointerValue);
  PluginVersion v;
  v.major = info->versionMajor;
  v.minor = info->versionMinor;
  // A null description or about leaves an empty string.
  if (info->description) v.description = info->description;
  if (info->about) v.about = info->about;
  return v;
}

uint32_t Plugin::Initialise() const { return CallWord(ffgl::kInitialise, 0); }
uint32_t Plugin::Deinitialise() const { return CallWord(ffgl::kDeinitialise, 0); }
uint32_t Plugin::ParameterCount() const { return CallWord(ffgl::kGetNumParameters, 0); }

std::optional<std::string> Plugin::ParameterName(uint32_t i) const {
  const ffgl::FFMixed r = Call(ffgl::kGetParameterName, ffgl::Mixed(i));
  if (IsFailPointer(r)) return std::nullopt;
  return std::string(static_cast<const char*>(r.PointerValue));
}

uint32_t Plugin::ParameterDefaultBits(uint32_t i) const {
  return CallWord(ffgl::kGetParameterDefault, i);
}
uint32_t Plugin::ParameterType(uint32_t i) const { return CallWord(ffgl::kGetParameterType, i); }
uint32_t Plugin::ParameterUsage(uint32_t i) const { return CallWord(ffgl::kGetParameterUsage, i); }
uint32_t Plugin::ParameterVisibility(uint32_t i, void* instance) const {
  return CallWord(ffgl::kGetParameterVisibility, i, instance);
}

std::optional<std::pair<float, float>> Plugin::ParameterRange(uint32_t i) const {
  // The index goes in the record; min and max are used only when the call returns kSuccess.
  ffgl::RangeStruct range{i, 0.0f, 0.0f};
  if (CallRecord(ffgl::kGetRange, &range) != ffgl::kSuccess) return std::nullopt;
  return std::make_pair(range.min, range.max);
}

uint32_t Plugin::OptionCount(uint32_t i) const { return CallWord(ffgl::kGetNumElements, i); }

std::optional<std::string> Plugin::OptionLabel(uint32_t i, uint32_t k) const {
  ffgl::GetElementStruct e{i, k};
  const ffgl::FFMixed r = Call(ffgl::kGetElementName, ffgl::MixedPtr(&e));
  if (IsFailPointer(r)) return std::nullopt;
  return std::string(static_cast<const char*>(r.PointerValue));
}

// Returns the raw word. DescribeParameters reads it as a float with BitsFloat.
uint32_t Plugin::OptionValueBits(uint32_t i, uint32_t k) const {
  ffgl::GetElementStruct e{i, k};
  return CallRecord(ffgl::kGetElementDefault, &e);
}

namespace {
std::optional<std::string> StringQuery(const Plugin& p, uint32_t code, uint32_t i, void* instance,
                                       uint32_t maxToWrite) {
  // A host clears its buffer and reads up to the first NUL: the plugin writes
  // no terminator of its own.
  std::vector<char> buffer(static_cast<size_t>(maxToWrite) + 1, '\0');
  ffgl::ParamStringStruct s{i, {buffer.data(), maxToWrite}};
  if (p.CallRecord(code, &s, instance) != ffgl::kSuccess) return std::nullopt;
  // strnlen stops at the first NUL and never passes maxToWrite. With maxToWrite 8, a plugin
  // filling every byte gives 8 characters, and the extra zero byte stays unread.
  return std::string(buffer.data(), strnlen(buffer.data(), maxToWrite));
}
}  // namespace

std::optional<std::string> Plugin::ParameterGroup(uint32_t i, uint32_t maxToWrite) const {
  return StringQuery(*this, ffgl::kGetParameterGroup, i, nullptr, maxToWrite);
}

std::optional<std::string> Plugin::ParameterDisplayName(uint32_t i, void* instance,
                                                        uint32_t maxToWrite) const {
  return StringQuery(*this, ffgl::kGetParameterDisplayName, i, instance, maxToWrite);
}

uint32_t Plugin::Capability(uint32_t cap) const { return CallWord(ffgl::kGetPluginCaps, cap); }

std::optional<std::string> Plugin::ShortName() const {
  const ffgl::FFMixed r = Call(ffgl::kGetPluginShortName, ffgl::Mixed(0));
  if (IsFailPointer(r)) return std::nullopt;
  return std::string(static_cast<const char*>(r.PointerValue));
}

// Builds one ParamInfo per index by calling the single-item queries. A failed count gives an empty
// list, and a failed name or label becomes "".
std::vector<ParamInfo> Plugin::DescribeParameters() const {
  std::vector<ParamInfo> list;
  const uint32_t count = ParameterCount();
  if (count == ffgl::kFail) return list;
  for (uint32_t i = 0; i < count; ++i) {
    ParamInfo p;
    p.index = i;
    p.name = ParameterName(i).value_or("");
    p.displayName = ParameterDisplayName(i).value_or("");
    p.type = ParameterType(i);
    p.defaultValue = ParameterDefault(i);
    // hasRange stays false when the plugin rejects kGetRange, and min and max keep their defaults.
    if (auto range = ParameterRange(i)) {
      p.hasRange = true;
      p.min = range->first;
      p.max = range->second;
    }
    if (p.type == ffgl::kTypeOption) {
      const uint32_t n = OptionCount(i);
      // A count of kFail ends the loop at once, so a failed count gives no options.
      for (uint32_t k = 0; n != ffgl::kFail && k < n; ++k) {
        p.optionLabels.push_back(OptionLabel(i, k).value_or(""));
        p.optionValues.push_back(ffgl::BitsFloat(OptionValueBits(i, k)));
      }
    }
    list.push_back(std::move(p));
  }
  return list;
}

// A failed instantiation gives null, not the fail word as a pointer.
void* Plugin::Instantiate(const ffgl::ViewportStruct& viewport) const {
  const ffgl::FFMixed r = Call(ffgl::kInstantiateGL, ffgl::MixedPtr(&viewport));
  return IsFailPointer(r) ? nullptr : r.PointerValue;
}

uint32_t Plugin::Deinstantiate(void* instance) const {
  return CallWord(ffgl::kDeinstantiateGL, 0, instance);
}

uint32_t Plugin::ProcessFrame(void* instance, const ffgl::ProcessOpenGLStruct& frame) const {
  return CallRecord(ffgl::kProcessOpenGL, &frame, instance);
}

uint32_t Plugin::SetTime(void* instance, double seconds) const {
  // The time goes in as a pointer to the double, not as a word.
  return CallRecord(ffgl::kSetTime, &seconds, instance);
}

uint32_t Plugin::SetTempo(void* instance, float bpm, float barPhase) const {
  // barPhase is a fraction of the bar, such as the value BarPhase returns.
  ffgl::BeatInfoStruct beat{bpm, barPhase};
  return CallRecord(ffgl::kSetBeatInfo, &beat, instance);
}

uint32_t Plugin::Resize(void* instance, const ffgl::ViewportStruct& viewport) const {
  return CallRecord(ffgl::kResize, &viewport, instance);
}

uint32_t Plugin::Connect(void* instance) const { return CallWord(ffgl::kConnect, 0, instance); }
uint32_t Plugin::Disconnect(void* instance) const {
  return CallWord(ffgl::kDisconnect, 0, instance);
}

uint32_t Plugin::SetHostInfo(void* instance, const char* name, const char* version) const {
  ffgl::HostInfoStruct info{name, version};
  return CallRecord(ffgl::kSetHostInfo, &info, instance);
}

uint32_t Plugin::SetParameter(void* instance, uint32_t i, float value) const {
  // The float goes as its bit pattern in the argument word; SetTextParameter sends a pointer in
  // the same field.
  ffgl::SetParameterStruct s{i, ffgl::Mixed(ffgl::FloatBits(value))};
  return CallRecord(ffgl::kSetParameter, &s, instance);
}

uint32_t Plugin::SetTextParameter(void* instance, uint32_t i, const char* text) const {
  ffgl::SetParameterStruct s{i, ffgl::MixedPtr(text)};
  return CallRecord(ffgl::kSetParameter, &s, instance);
}

uint32_t Plugin::GetParameterBits(void* instance, uint32_t i) const {
  return CallWord(ffgl::kGetParameter, i, instance);
}

std::optional<std::string> Plugin::ParameterDisplayText(void* instance, uint32_t i) const {
  // The display text is copied at once, so the result does not depend on the plugin's buffer.
  const ffgl::FFMixed r = Call(ffgl::kGetParameterDisplay, ffgl::Mixed(i), instance);
  if (IsFailPointer(r)) return std::nullopt;
  return std::string(static_cast<const char*>(r.PointerValue));
}

uint32_t Plugin::InputStatus(void* instance, uint32_t input) const {
  return CallWord(ffgl::kGetInputStatus, input, instance);
}

}  // namespace hostkit
