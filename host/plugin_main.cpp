// The exported entry points: every host request arrives here and is mapped
// onto the effect object. Nothing thrown inside may cross into the host.
//
// One module may hold several plugins: this file is then compiled once per
// plugin with
//   QEL_PLUGIN_IDENTITY  the identity function it serves (default
//                        qel::RegisteredPlugin),
//   QEL_PLUGMAIN_NAME,   the names of its two entry points (defaults plugMain
//   QEL_SETLOG_NAME      and SetLogCallback),
//   QEL_ENTRY_HIDDEN     set: the entry points stay inside the module (the
//                        module calls them itself and exports others).
// Everything else here has internal linkage, so the copies do not meet.
#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "host/ffgl.h"
#include "host/plugin.h"
#include "host/registration.h"
#include "platform/platform.h"

#ifndef QEL_PLUGIN_IDENTITY
#define QEL_PLUGIN_IDENTITY qel::RegisteredPlugin
#endif
#ifndef QEL_PLUGMAIN_NAME
#define QEL_PLUGMAIN_NAME plugMain
#endif
#ifndef QEL_SETLOG_NAME
#define QEL_SETLOG_NAME SetLogCallback
#endif
#ifdef QEL_ENTRY_HIDDEN
#if defined(_WIN32)
#define QEL_ENTRY extern "C"
#else
#define QEL_ENTRY extern "C" __attribute__((visibility("hidden")))
#endif
#else
#define QEL_ENTRY QEL_FFGL_EXPORT
#endif

using ffgl::FFMixed;
using qel::Plugin;

namespace {

struct Registry {
  ffgl::PluginInfo info{};
  ffgl::PluginExtendedInfo extended{};
  const qel::PluginIdentity* identity = nullptr;

  std::mutex mutex;  // guards the sets below (tempo may come from another thread)
  Plugin* description = nullptr;
  std::unordered_set<Plugin*> instances;

  std::once_flag glewOnce;
  bool glewOk = false;

  ffgl::LogFn log = nullptr;  // stored, never called

  // The library is being unloaded: what the host did not free is freed here,
  // without GL calls (no context may be current, and the GL objects of live
  // instances are the host's to lose with its context).
  ~Registry() {
    std::lock_guard<std::mutex> lock(mutex);
    delete description;
    description = nullptr;
    for (Plugin* p : instances) delete p;
    instances.clear();
  }

  Registry() {
    identity = &QEL_PLUGIN_IDENTITY();
    info.apiMajor = identity->apiMajor;
    info.apiMinor = identity->apiMinor;
    std::memcpy(info.uniqueId, identity->uniqueId, 4);
    std::memset(info.name, 0, sizeof(info.name));
    std::memcpy(info.name, identity->name, std::min<size_t>(16, std::strlen(identity->name)));
    info.type = identity->type;
    extended.versionMajor = identity->versionMajor;
    extended.versionMinor = identity->versionMinor;
    extended.description = identity->description;
    extended.about = identity->about;
    extended.extendedDataSize = 0;
    extended.extendedData = nullptr;
  }
};

Registry& Reg() {
  static Registry registry;
  return registry;
}
// Built while the library loads.
[[maybe_unused]] const Registry& kLoadTimeRegistry = Reg();

FFMixed Result(uint32_t v) { return ffgl::Mixed(v); }
FFMixed Fail() { return ffgl::Mixed(ffgl::kFail); }
FFMixed Ok() { return ffgl::Mixed(ffgl::kSuccess); }
FFMixed FloatResult(float f) { return ffgl::Mixed(ffgl::FloatBits(f)); }
FFMixed Text(const char* s) { return s ? ffgl::MixedPtr(s) : Fail(); }

// Hosts have been seen passing small integers where a record pointer belongs;
// anything that cannot be a record of that type is refused the same way.
template <typename T>
T* Record(FFMixed input) {
  return qel::PlausiblePointer(input.PointerValue, alignof(T)) ? static_cast<T*>(input.PointerValue)
                                                               : nullptr;
}

// A text pointer: null (an empty text) or one that can point at characters.
bool NullOrPlausible(const void* text) { return !text || qel::PlausiblePointer(text, 1); }

// The description instance: created on the first query that needs the list.
Plugin* Description() {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.description) r.description = r.identity->factory();
  return r.description;
}

// The live instance behind a host's pointer, or null for anything else.
Plugin* Instance(void* p) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto* plugin = static_cast<Plugin*>(p);
  return r.instances.count(plugin) ? plugin : nullptr;
}

const qel::Param* DescriptionParam(uint32_t index) {
  Plugin* d = Description();
  return d && d->Params().Has(index) ? &d->Params()[index] : nullptr;
}

FFMixed Instantiate(FFMixed input) {
  Registry& r = Reg();
  const auto* viewport = Record<ffgl::ViewportStruct>(input);
  if (!r.identity || !viewport || viewport->width == 0 || viewport->height == 0) return Fail();
  // Without a current GL context there is nothing to set up on.
  if (!qel::platform::CurrentContextKey()) return Fail();
  if (!Description()) return Fail();

  Plugin* plugin = r.identity->factory();
  if (!plugin) return Fail();
  qel::ParamList& params = plugin->Params();
  for (uint32_t i = 0; i < params.Count(); ++i) {
    const qel::Param& p = params[i];
    const bool ok = p.IsText() ? plugin->SetTextParam(i, p.text.c_str())
                               : plugin->SetFloatParam(i, p.defaultValue);
    if (!ok) {
      delete plugin;
      return Fail();
    }
  }
  std::call_once(r.glewOnce, [&r] { r.glewOk = qel::platform::InitGlew(); });
  if (!r.glewOk || !plugin->GLSetup(*viewport)) {
    delete plugin;
    return Fail();
  }
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.instances.insert(plugin);
  }
  return ffgl::MixedPtr(plugin);
}

FFMixed Deinstantiate(Plugin* plugin) {
  Registry& r = Reg();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.instances.erase(plugin);
  }
  if (plugin->Connected()) plugin->Disconnect();
  plugin->GLRelease();
  delete plugin;
  return Ok();
}

uint32_t Capability(uint32_t code) {
  switch (code) {
    case ffgl::kCapSetTime: return 1;
    case ffgl::kCapMinInputs: return 1;
    case ffgl::kCapMaxInputs: return 1;
    default: return 0;
  }
}

FFMixed CopyDisplayName(FFMixed input, void* instance) {
  auto* rec = Record<ffgl::ParamStringStruct>(input);
  if (!rec || !qel::PlausiblePointer(rec->target.address, 1)) return Fail();
  Plugin* plugin = instance ? Instance(instance) : nullptr;
  if (instance && !plugin) return Fail();
  if (!plugin) plugin = Description();
  if (!plugin || !plugin->Params().Has(rec->param)) return Fail();
  const std::string& name = plugin->Params()[rec->param].displayName;
  const size_t n = std::min<size_t>(name.size(), rec->target.maxToWrite);
  std::memcpy(rec->target.address, name.data(), n);
  return Ok();
}

// Requests answered from the identity and the description instance.
FFMixed Describe(uint32_t code, FFMixed input, bool* handled) {
  *handled = true;
  Registry& r = Reg();
  const uint32_t index = input.UIntValue;
  switch (code) {
    case ffgl::kGetInfo: return ffgl::MixedPtr(&r.info);
    case ffgl::kGetExtendedInfo: return ffgl::MixedPtr(&r.extended);
    case ffgl::kInitialise: return Description() ? Ok() : Fail();
    case ffgl::kDeinitialise: {
      std::lock_guard<std::mutex> lock(r.mutex);
      delete r.description;
      r.description = nullptr;
      return Ok();
    }
    case ffgl::kGetPluginCaps:
      if (!Description()) return Fail();
      return Result(Capability(index));
    case ffgl::kGetNumParameters: {
      Plugin* d = Description();
      return d ? Result(static_cast<uint32_t>(d->Params().Count())) : Fail();
    }
    case ffgl::kGetParameterName: {
      const qel::Param* p = DescriptionParam(index);
      return p ? Text(p->name.c_str()) : Fail();
    }
    case ffgl::kGetParameterDefault: {
      const qel::Param* p = DescriptionParam(index);
      if (!p || p->IsText()) return Fail();
      return FloatResult(p->defaultValue);
    }
    case ffgl::kGetParameterType: {
      const qel::Param* p = DescriptionParam(index);
      return p ? Result(p->type) : Fail();
    }
    case ffgl::kGetParameterUsage: return DescriptionParam(index) ? Result(0) : Fail();
    case ffgl::kGetParameterVisibility: return DescriptionParam(index) ? Result(1) : Fail();
    case ffgl::kGetNumElements: {
      const qel::Param* p = DescriptionParam(index);
      return p ? Result(static_cast<uint32_t>(p->options.size())) : Fail();
    }
    case ffgl::kGetElementName:
    case ffgl::kGetElementDefault: {
      const auto* rec = Record<ffgl::GetElementStruct>(input);
      const qel::Param* p = rec ? DescriptionParam(rec->param) : nullptr;
      if (!p || !p->IsOption() || rec->element >= p->options.size()) return Fail();
      if (code == ffgl::kGetElementName) return Text(p->options[rec->element].c_str());
      return FloatResult(static_cast<float>(rec->element));
    }
    case ffgl::kGetRange: {
      auto* rec = Record<ffgl::RangeStruct>(input);
      const qel::Param* p = rec ? DescriptionParam(rec->param) : nullptr;
      if (!p || p->IsText()) return Fail();
      rec->min = p->min;
      rec->max = p->max;
      return Ok();
    }
    case ffgl::kGetPluginShortName: return ffgl::MixedPtr(nullptr);
    // No parameter takes files or has option separators, and none is in a
    // group: hosts read a count of 0 and an empty group name.
    case ffgl::kGetNumFileExtensions:
    case ffgl::kGetNumElementSeparators: return DescriptionParam(index) ? Result(0) : Fail();
    case ffgl::kGetParameterGroup: {
      const auto* rec = Record<ffgl::ParamStringStruct>(input);
      if (!rec || !qel::PlausiblePointer(rec->target.address, 1)) return Fail();
      return DescriptionParam(rec->param) ? Ok() : Fail();
    }
    default:
      *handled = false;
      return Fail();
  }
}

// Requests that need a live instance.
FFMixed Drive(uint32_t code, FFMixed input, Plugin* plugin) {
  switch (code) {
    case ffgl::kGetParameterDisplay:
      return Text(plugin->ParamDisplay(input.UIntValue));
    case ffgl::kSetParameter: {
      const auto* rec = Record<ffgl::SetParameterStruct>(input);
      if (!rec || !plugin->Params().Has(rec->index)) return Fail();
      const bool isText = plugin->Params()[rec->index].IsText();
      if (isText && !NullOrPlausible(rec->value.PointerValue)) return Fail();
      const bool ok = isText ? plugin->SetTextParam(
                                   rec->index, static_cast<const char*>(rec->value.PointerValue))
                             : plugin->SetFloatParam(rec->index, ffgl::BitsFloat(rec->value.UIntValue));
      return ok ? Ok() : Fail();
    }
    case ffgl::kGetParameter: {
      const uint32_t index = input.UIntValue;
      if (plugin->Params().Has(index) && plugin->Params()[index].IsText())
        return Text(plugin->GetTextParam(index));
      return FloatResult(plugin->GetFloatParam(index));
    }
    case ffgl::kGetInputStatus:
      return plugin->InputStatus(input.UIntValue) ? Result(1) : Fail();
    case ffgl::kProcessOpenGL:
      return Result(plugin->ProcessFrame(Record<ffgl::ProcessOpenGLStruct>(input)));
    case ffgl::kDeinstantiateGL:
      return Deinstantiate(plugin);
    case ffgl::kSetTime: {
      const auto* t = Record<double>(input);
      return t && plugin->SetHostTime(*t) ? Ok() : Fail();
    }
    case ffgl::kConnect:
      plugin->Connect();
      return Ok();
    case ffgl::kDisconnect:
      plugin->Disconnect();
      return Ok();
    case ffgl::kResize: {
      const auto* v = Record<ffgl::ViewportStruct>(input);
      return v && plugin->Resize(*v) ? Ok() : Fail();
    }
    case ffgl::kSetBeatInfo: {
      const auto* b = Record<ffgl::BeatInfoStruct>(input);
      return b && plugin->SetTempo(b->bpm, b->barPhase) ? Ok() : Fail();
    }
    case ffgl::kSetHostInfo: {
      const auto* h = Record<ffgl::HostInfoStruct>(input);
      if (!h || !NullOrPlausible(h->name) || !NullOrPlausible(h->version)) return Fail();
      plugin->SetHostIdentity(h->name, h->version);
      return Ok();
    }
    case ffgl::kSetSampleRate:
      plugin->SetAudioRate(static_cast<int>(input.UIntValue));
      return Ok();
    case ffgl::kGetParameterEvents: {
      auto* rec = Record<ffgl::ParamEventsStruct>(input);
      if (!rec) return Fail();
      rec->numEvents = 0;  // parameters never change on their own
      return Ok();
    }
    default:
      return Fail();
  }
}

FFMixed Dispatch(uint32_t code, FFMixed input, void* instance) {
  if (code == ffgl::kInstantiateGL) return Instantiate(input);
  if (code == ffgl::kGetParameterDisplayName) return CopyDisplayName(input, instance);
  bool handled = false;
  FFMixed described = Describe(code, input, &handled);
  if (handled) return described;
  Plugin* plugin = Instance(instance);
  if (!plugin) return Fail();
  return Drive(code, input, plugin);
}

}  // namespace

QEL_ENTRY FFMixed QEL_FFGL_CALL QEL_PLUGMAIN_NAME(uint32_t code, FFMixed input, void* instance) {
  try {
    return Dispatch(code, input, instance);
  } catch (...) {
    return Fail();
  }
}

QEL_ENTRY void QEL_FFGL_CALL QEL_SETLOG_NAME(ffgl::LogFn log) {
  Reg().log = log;
}
