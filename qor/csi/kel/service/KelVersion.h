// The agent's product name and the version the build gives it.
#pragma once

#include <string>

// "Zembla Kelvane".
extern const char kKelProductName[];
// The three dot-separated numbers of the build's product version.
std::string Kel_ProductVersion();
// The build number in decimal.
std::string Kel_BuildNumberText();
// The version, a space, "build-" and the build number: "1.0.0 build-0" by default.
std::string Kel_VersionText();
// The product name, a space and the version text.
std::string Kel_VersionBanner();
