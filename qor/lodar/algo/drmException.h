// The scheduler model's own error type; the drmdump writers catch it.
#pragma once

#include "pelion/core/Exception.h"

#include <string>

namespace Lodar {

class DrmException : public Pelion::Exception {
public:
   explicit DrmException(const std::string& message) : Pelion::Exception(message) {}
   Pelion::Exception* Clone() const override { return new DrmException(*this); }
   [[noreturn]] void Throw() const override { throw DrmException(*this); }
};

} // namespace Lodar
