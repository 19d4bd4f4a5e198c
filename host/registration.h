// What the plugin registers with the host: its identity and its factory.
#pragma once
#include <cstdint>

namespace qel {

class Plugin;

struct PluginIdentity {
  char uniqueId[4];
  const char* name;
  uint32_t type;
  uint32_t apiMajor, apiMinor;
  uint32_t versionMajor, versionMinor;
  const char* description;
  const char* about;
  Plugin* (*factory)();
};

// Defined by the effect the library ships.
const PluginIdentity& RegisteredPlugin();
// Defined by the matte (matte/matte.cpp); a module that ships both compiles
// host/plugin_main.cpp once for each.
const PluginIdentity& RegisteredMattePlugin();

}  // namespace qel
