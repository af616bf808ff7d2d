#pragma once

#include <string>

namespace Platform {

// The installation's own folder of read-only resources (parameter files, templates), ending
// in "/": "<folder of the executable>/../Resources/" when that folder exists, else the
// installed data folder. Never a path from a project or the user.
std::string ResourcesFolder();

// Replaces the answer for the rest of the process (tests); an empty text restores the search.
void SetResourcesFolderOverride(const std::string& folder);

}  // namespace Platform
