// The description of an fd stream's pipe end.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/net/AnonPipeBindingInfo.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

class FdBindingInfoAsio : public virtual AnonPipeBindingInfo, public ObjectImpl {
public:
   explicit FdBindingInfoAsio(int32_t fd) : fd(fd) {}

   int32_t GetDescriptor() override { return fd; }
   // "<fd <descriptor>>".
   std::string ToString() const override;

private:
   const int32_t fd;
};

} // namespace Pelion::System
