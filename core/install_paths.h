// The installation directory and the paths of the external utilities in its bin.
#pragma once

#include <string>

constexpr int TOOL_COUNT = 24;
constexpr int TOOL_SORT = 17;
constexpr int TOOL_CUT = 22;

// The tool path table; slots TOOL_SORT and TOOL_CUT hold "sort" and "cut" until
// init_install_paths sets them.
extern std::string tool_paths[TOOL_COUNT];

// KXI, else kxi, else "/vrkinst"; an empty value is used as it is.
std::string installation_dir();
void init_install_paths(int unused);
