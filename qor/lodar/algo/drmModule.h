// The algorithm's module objects: the long-lived entry object of one placement request.
#pragma once

#include "pelion/core/Mutex.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmOptions.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace Lodar {

class DrmSpi;

// Holds the options every algorithm step reads.
class ClusterConfigInternal : public Pelion::ObjectImpl {
public:
   explicit ClusterConfigInternal(Pelion::Ref<DrmOptions> options) : _options(std::move(options)) {}
   Pelion::Ref<DrmOptions> _options;
};

class DrmModule : public Pelion::ObjectImpl {
public:
   // Default options with an empty dump directory; network awareness from the build.
   explicit DrmModule(DrmSpi* spi);

   // The options, then "DrmModule\t<networkAware>".
   virtual void Dump(FILE* file) const;
   // New options read from the file; the dumped network flag wins over theirs.
   virtual void Load(FILE* file);

   // Network awareness follows the build and the holder's NetworkAwareLodar option.
   void SetClusterConfig(Pelion::Ref<ClusterConfigInternal> holder);
   const DrmOptions& GetOptions() const { return *_clusterConfig->_options; }

   // The invocation context; not counted (it holds the module).
   DrmSpi* _spi;
   std::vector<int32_t> _resources;
   Pelion::Ref<ClusterConfigInternal> _clusterConfig;
   bool _networkAware;
};

class DrmResourceModule : public DrmModule {
public:
   explicit DrmResourceModule(DrmSpi* spi) : DrmModule(spi) {}
};

class DrmRebalanceModule : public DrmResourceModule {
public:
   // Works on CPU and memory.
   explicit DrmRebalanceModule(DrmSpi* spi);

   void Dump(FILE* file) const override;
   void Load(FILE* file) override;

   // [0] CPU MHz, [1] memory MB that the powered-on hosts must at least provide.
   std::pair<int32_t, int32_t> GetRequiredCapacity() const {
      return {_requiredCpuMhz, _requiredMemMb};
   }

   // Made by the system factory; no placement step takes it.
   Pelion::Ref<Pelion::System::Mutex> _lock;
   int32_t _requiredCpuMhz = 1;
   int32_t _requiredMemMb = 1;
   bool _relaxRules = false;
};

// Declared for the type registry only; nothing makes one.
class DrmStorageIOModule : public DrmResourceModule {
public:
   explicit DrmStorageIOModule(DrmSpi* spi) : DrmResourceModule(spi) {}
};

// Registers the three module classes under their names (done at start-up as well).
void RegisterDrmModuleClasses();
// The registry key of the module's dynamic type, "" for a type not registered.
const char* GetDrmModuleKey(const DrmModule& module);

} // namespace Lodar
