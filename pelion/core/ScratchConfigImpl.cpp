// The configuration without backend: built in code, never loaded or saved.
#include "pelion/core/Config.h"

#include "pelion/core/ConfigBase.h"
#include "pelion/core/Exception.h"

namespace Pelion::Service {

namespace {

class ScratchConfigImpl : public ConfigBase {
public:
   void Load() override { throw NotSupportedException(); }
   bool Save() override { throw NotSupportedException(); }
   bool IsInMemory() const override { return true; }
   bool IsReadOnly() const override { return false; }
};

} // namespace

void CreateScratchConfig(Ref<Config>& out) {
   out = new ScratchConfigImpl();
}

} // namespace Pelion::Service
