// The OBS Studio module: "Qel Vantrel" and "Qel Matte" as video filters.
//
// Both plugins are linked into the module and driven through plugMain as a
// host drives their libraries (hostkit::Plugin on their entry points). Each
// filter type reads its plugin's parameter list once, at load; the filters'
// properties are made from it (obs_params.h), and each filter instance hosts
// one plugin instance on OBS's GL context (obs_filter.h).
#include <cstdlib>
#include <memory>

#include "obs_filter.h"
#include "obs_params.h"

// The two plugins' entry points, linked into this module. They have distinct names so that both
// plugins can live in one binary.
extern "C" ffgl::FFMixed plugMain(uint32_t code, ffgl::FFMixed input, void* instance);
extern "C" void SetLogCallback(ffgl::LogFn log);
extern "C" ffgl::FFMixed QelMattePlugMain(uint32_t code, ffgl::FFMixed input, void* instance);
extern "C" void QelMatteSetLogCallback(ffgl::LogFn log);

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("qel-vantrel", "en-US")

namespace {

using qelobs::Filter;
using qelobs::FilterKind;

// Owns both plugins for as long as the module is loaded. Each FilterKind is handed to OBS by
// address as type data, so the Module lives on the heap and stays put until unload.
struct Module {
  std::unique_ptr<hostkit::Plugin> effect, matte;
  FilterKind effectKind, matteKind;
};
Module* g_module = nullptr;

// Initialise comes first; if it fails, false is returned and the kind keeps no name or parameters.
// The name falls back when the plugin gives no identity or an empty name.
bool Describe(FilterKind* kind, const hostkit::Plugin* plugin, const char* fallbackName) {
  kind->plugin = plugin;
  if (plugin->Initialise() != ffgl::kSuccess) return false;
  const auto id = plugin->Identity();
  kind->name = id && !id->name.empty() ? id->name : fallbackName;
  kind->params = plugin->DescribeParameters();
  return true;
}

// Type data is always the FilterKind that Register stored.
const FilterKind& KindOf(void* typeData) { return *static_cast<const FilterKind*>(typeData); }

const char* GetName(void* typeData) { return KindOf(typeData).name.c_str(); }

void* Create(obs_data_t* settings, obs_source_t* source) {
  const void* typeData = obs_source_get_type_data(source);
  // Without type data no filter is made.
  if (!typeData) return nullptr;
  auto* filter = new Filter(KindOf(const_cast<void*>(typeData)), source);
  // The settings are sent at once, so pending values exist before the first Tick and Render.
  filter->Update(settings);
  return filter;
}

void Destroy(void* data) {
  auto* filter = static_cast<Filter*>(data);
  // GL objects and plugin instances are released before the object itself is freed.
  filter->Destroy();
  delete filter;
}

void Update(void* data, obs_data_t* settings) { static_cast<Filter*>(data)->Update(settings); }

void Tick(void* data, float seconds) { static_cast<Filter*>(data)->Tick(seconds); }

void Render(void* data, gs_effect_t*) { static_cast<Filter*>(data)->Render(); }

void Defaults(void* typeData, obs_data_t* settings) {
  const FilterKind& kind = KindOf(typeData);
  qelobs::SetDefaults(settings, kind.params);
  obs_data_set_default_double(settings, "BPM", qelobs::kDefaultBpm);
  // 0 is the "Mask.None" entry of the list built in Properties. Only a kind that has a matte
  // stores this key.
  if (kind.matte) obs_data_set_default_int(settings, "Mask", 0);
}

bool Pressed(obs_properties_t* props, obs_property_t* property, void* data) {
  // The parameter is the kind set in Properties; it turns the button's property name back into a
  // parameter index.
  auto* kind = static_cast<const FilterKind*>(obs_properties_get_param(props));
  if (!data || !kind) return false;
  const int i = qelobs::FindParam(kind->params, obs_property_name(property));
  if (i >= 0) static_cast<Filter*>(data)->Press(uint32_t(i));
  // Returning false asks OBS not to rebuild the properties view.
  return false;
}

obs_properties_t* Properties(void*, void* typeData) {
  const FilterKind& kind = KindOf(typeData);
  obs_properties_t* props = obs_properties_create();
  // No destroy callback is given because the kind outlives every properties object.
  obs_properties_set_param(props, const_cast<FilterKind*>(&kind), nullptr);
  qelobs::AddProperties(props, kind.params, Pressed);
  obs_properties_add_float_slider(props, "BPM", obs_module_text("BPM"), 1.0, 1000.0, 0.1);
  if (kind.matte) {
    obs_property_t* mask = obs_properties_add_list(props, "Mask", obs_module_text("Mask"),
                                                   OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
    obs_property_list_add_int(mask, obs_module_text("Mask.None"), 0);
    obs_property_list_add_int(mask, obs_module_text("Mask.Auto"), 1);
    obs_property_set_long_description(mask, obs_module_text("Mask.Description"));
  }
  return props;
}

// The "2" variants of the defaults and properties callbacks receive type_data, which is how one
// set of callbacks serves both kinds.
void Register(FilterKind* kind) {
  obs_source_info info = {};
  info.id = kind->id;
  info.type = OBS_SOURCE_TYPE_FILTER;
  info.output_flags = OBS_SOURCE_VIDEO;
  info.get_name = GetName;
  info.create = Create;
  info.destroy = Destroy;
  info.update = Update;
  info.video_tick = Tick;
  info.video_render = Render;
  info.get_defaults2 = Defaults;
  info.get_properties2 = Properties;
  info.type_data = kind;
  obs_register_source(&info);
}

}  // namespace

bool obs_module_load(void) {
  // The plugins animate on the host's clock (OBS's video ticks), not on their
  // own wall clock, unless the user chose otherwise.
  setenv("FX_DEMO_CLOCK", "1", 0);
  // Until both plugins are described, g_module stays null, so unload does nothing if loading
  // fails.
  auto* m = new Module();
  m->effect = hostkit::Plugin::FromEntryPoints(plugMain, SetLogCallback, "built-in");
  m->matte = hostkit::Plugin::FromEntryPoints(QelMattePlugMain, QelMatteSetLogCallback, "built-in");
  if (!Describe(&m->effectKind, m->effect.get(), "Qel Vantrel") ||
      !Describe(&m->matteKind, m->matte.get(), "Qel Matte")) {
    blog(LOG_ERROR, "[qel-vantrel] the plugins could not be initialised");
    delete m;
    return false;
  }
  m->effectKind.id = "qel_vantrel_filter";
  m->matteKind.id = "qel_matte_filter";
  // Only the effect kind links to the matte, so only the effect shows the Mask list.
  m->effectKind.matte = &m->matteKind;
  g_module = m;
  Register(&m->effectKind);
  Register(&m->matteKind);
  blog(LOG_INFO, "[qel-vantrel] filters \"%s\" and \"%s\" loaded", m->effectKind.name.c_str(),
       m->matteKind.name.c_str());
  return true;
}

// Both plugins are deinitialised before the kinds that OBS still points to are freed.
void obs_module_unload(void) {
  if (!g_module) return;
  g_module->effect->Deinitialise();
  g_module->matte->Deinitialise();
  delete g_module;
  g_module = nullptr;
}

const char* obs_module_description(void) {
  return "Qel Vantrel and Qel Matte (FFGL 2 plugins) as video filters";
}
