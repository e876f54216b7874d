// The stub adapter's default Close and the server GUID of adapters.
#include "ostra/StubAdapter.h"

#include "ostra/MoRef.h"

#include <cstdio>

namespace Ostra {

void StubAdapter::Close(Pelion::Exception*) {
   throw Pelion::NotSupportedException();
}

StubAdapterWithServerGuid::StubAdapterWithServerGuid()
    : serverGuid(UseFakeServerGuid() ? MakeFakeServerGuid(this) : std::string()) {}

std::string MakeFakeServerGuid(const void* address) {
   auto bits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
   bits ^= (bits >> 24) << 16;
   char text[9];
   std::snprintf(text, sizeof text, "%08x", bits);
   return std::string("_") + (text + 2);
}

} // namespace Ostra
