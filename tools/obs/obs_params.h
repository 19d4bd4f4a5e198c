// A plugin's parameter list as an OBS filter's settings and properties: the
// plugin's code-5 name is the settings key, its display name the label;
// numbers are sliders in the parameter's own range, options lists of their
// labels (the entry's index stored), booleans check boxes, events buttons.
#pragma once
extern "C" {
#include <obs-module.h>
}

#include <string>
#include <vector>

#include "hostkit/plugin.h"

namespace qelobs {

// Whether the filter shows the parameter (text, file and buffer ones have no
// form in OBS and stay at the plugin's default).
bool Shown(const hostkit::ParamInfo& p);

void SetDefaults(obs_data_t* settings, const std::vector<hostkit::ParamInfo>& params);

// `pressed` is called with the filter's data when an event's button is clicked.
void AddProperties(obs_properties_t* props, const std::vector<hostkit::ParamInfo>& params,
                   obs_property_clicked_t pressed);

// The value the plugin is sent for the parameter's setting.
float PluginValue(obs_data_t* settings, const hostkit::ParamInfo& p);

// The parameter whose settings key is `key`, or -1.
int FindParam(const std::vector<hostkit::ParamInfo>& params, const char* key);

}  // namespace qelobs
