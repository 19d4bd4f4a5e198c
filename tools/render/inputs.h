// What qelrender reads before the first frame: input names with wildcards
// expanded, and the plugins it hosts, found where a build or an install
// puts them.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "hostkit/plugin.h"

namespace qelrender {

// Every name as given, except that a file name with * or ? is expanded to the
// regular files it matches, sorted. Ends with kExitFailure when a folder
// cannot be read or nothing matches.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& inputs);

// The folder qelrender runs from ("." when it cannot be told).
std::string ExecutableFolder();

// Where a plugin file is looked for, in order: the folders given, then
// ../lib/qel-vantrel/ from qelrender's folder (an installed layout:
// /usr/bin/qelrender beside /usr/lib/qel-vantrel/). No duplicates.
std::vector<std::string> PluginPlaces(const std::string& file, const std::vector<std::string>& folders);

// The first of `places` that exists, else the first one (for the message).
std::string FirstExisting(const std::vector<std::string>& places);

// "a", "a or b", ... for a message naming every place looked in.
std::string PlacesText(const std::vector<std::string>& places);

// Loads an effect plugin for hosting, or ends with one line saying why not
// (`missing` when there is no such file).
std::unique_ptr<hostkit::Plugin> LoadEffect(const std::string& path, const std::string& missing);

}  // namespace qelrender
