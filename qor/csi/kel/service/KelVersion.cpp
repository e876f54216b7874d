// The agent's product name and the version the build gives it.
#include "qor/csi/kel/service/KelVersion.h"

const char kKelProductName[] = "Zembla Kelvane";

std::string Kel_ProductVersion() {
   return KEL_PRODUCT_VERSION;
}

std::string Kel_BuildNumberText() {
   return std::to_string(KEL_BUILD_NUMBER);
}

std::string Kel_VersionText() {
   return std::string(KEL_PRODUCT_VERSION) + " build-" + std::to_string(KEL_BUILD_NUMBER);
}

std::string Kel_VersionBanner() {
   return std::string(kKelProductName) + " " + Kel_VersionText();
}
