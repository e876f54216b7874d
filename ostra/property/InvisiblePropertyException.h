// The failure of reading a property that the caller's API version does not show.
#pragma once

#include "pelion/core/Exception.h"

#include <string>

namespace Ostra {

// "InvisibleProperty: " and the path.
class InvisiblePropertyException : public Pelion::Exception {
public:
   explicit InvisiblePropertyException(const std::string& path)
       : Pelion::Exception("InvisibleProperty: " + path), path(path) {}
   PELION_EXCEPTION_COPY(InvisiblePropertyException)

   const std::string& GetPath() const noexcept { return path; }

private:
   std::string path;
};

} // namespace Ostra
