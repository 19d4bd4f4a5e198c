// A plugin's parameters as the command line names them: NAME=VALUE settings
// resolved against what the plugin describes, and --list-params.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "hostkit/plugin.h"
#include "options.h"

namespace qelrender {

using Settings = std::vector<std::pair<const hostkit::ParamInfo*, float>>;

// The parameter by its name, else its display name, else either as Normalised.
const hostkit::ParamInfo* FindParam(const std::vector<hostkit::ParamInfo>& list, const std::string& name);

// The float a host sends for VALUE: a number, an option's label or index,
// on/off. False with a one-line reason.
bool ParamValue(const hostkit::ParamInfo& p, const std::string& text, float* out, std::string* error);

// Every NAME=VALUE resolved against `params` before any GL work, so a typo
// fails fast (kExitUsage); `whose` ends the message (" in Qel Matte").
Settings ResolveParams(const std::vector<hostkit::ParamInfo>& params, const NamedValues& given,
                       const std::string& whose);

// The plugin's identity and a table of its parameters on stdout.
void ListParams(const hostkit::Plugin& plugin);

std::string NumberText(float v);

}  // namespace qelrender
