#pragma once

// Agents that keep a folder per project name it after the project's absolute
// path with each "/" written as "-" (Cursor "home-dev-ledger", Factory
// "-home-dev-ledger", Pi "--home-dev-ledger--"). The one decoding of that
// name, for every agent and every caller.

#include <string>
#include <string_view>

namespace tamsel::project_folder {

// The absolute path `encoded` (the name without the agent's own leading and
// trailing dashes) stands for. A "-" may be a separator or a dash inside a
// folder's name ("home-dev-repos-shop-api" is /home/dev/repos/shop-api or
// /home/dev/repos/shop/api): a reading whose every folder exists on disk
// wins, separators tried before dashes; when no reading exists on disk, every
// "-" is a separator. Empty for an empty name.
std::string decode(std::string_view encoded);

}  // namespace tamsel::project_folder
