// What the ORFS tests share: the agent's answers, a loader that finds the kernel-library
// stand-in, its control file, and volume images.
#pragma once

#include "qor/csi/kel/cluster/OrfsHostUuid.h"
#include "qor/csi/kel/cluster/OrfsUtils.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace KelClusterTest {

struct FakeAgentInfo : Csi::Cluster::OrfsAgentInfo {
   bool InSimulator() override { return simulator; }
   bool GetProductInfo(std::string& version, std::string& build) override {
      version = "1.2.0";
      build = "4242";
      return hasProduct;
   }

   bool simulator = false;
   bool hasProduct = true;
};

// The system loader, with the library's path leading to the stand-in built beside the tests,
// and the failures a test asks for. Counts what it is asked.
class StandinLoader : public Csi::Cluster::OrfsLibraryLoader {
public:
   void* Open(const std::string& path, std::string& error) override;
   void* Lookup(void* library, const char* name, std::string& error) override;
   void Close(void* library) override;

   bool failOpen = false;
   std::set<std::string> hidden;
   std::vector<std::string> opened;
   std::vector<std::string> lookedUp;
   int closes = 0;
};

// `mac` in the last six bytes.
Csi::Cluster::OrfsHostUuid MakeUuid(uint32_t timestampFirst, uint32_t timestampSecond,
                                    uint16_t random, uint64_t mac);

struct HeartbeatSlotSpec {
   uint32_t state;
   uint64_t counter;
   Csi::Cluster::OrfsHostUuid owner;
};

// A sparse head-partition image: the volume header (magic, data offset) and the slots, in
// order, from the region's start. `regionSlots` limits how much of the region exists.
void WriteVolumeImage(const std::string& path, const std::vector<HeartbeatSlotSpec>& slots,
                      uint32_t dataOffset = 0x5000, uint32_t magic = 0xC001D00D,
                      size_t regionSlots = 2048);

// The stand-in's control file for the life of the object (OBLUSER_STANDIN_CONTROL).
class StandinControl {
public:
   explicit StandinControl(const std::string& path);
   ~StandinControl();
   StandinControl(const StandinControl&) = delete;
   StandinControl& operator=(const StandinControl&) = delete;

   void Write(const std::string& text);

private:
   const std::string path;
};

// The UUID as the control file's hex text.
std::string UuidText(const Csi::Cluster::OrfsHostUuid& uuid);

} // namespace KelClusterTest
