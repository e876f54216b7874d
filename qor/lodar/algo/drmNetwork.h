// The network model: reserved vNICs of a VM, the pNICs of a host, and the placement of vNIC
// bandwidth reservations on pNICs.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace Lodar {

// Switch kinds of a vNIC.
enum DrmSwitchKind : int32_t { kDrmSwitchDvs = 0, kDrmSwitchPloxa = 1 };

// The reservation part of a vNIC.
class DrmVnicResource {
public:
   virtual ~DrmVnicResource() = default;
   void Dump(FILE* file) const;
   void Load(FILE* file);

   int32_t _reservation = 0;
   // pNIC names, or uplink port names each host translates.
   std::vector<std::string> _uplinkTeam;
   std::string _pnicListKey;
};

class DrmVnic : public Pelion::ObjectImpl {
public:
   void Dump(FILE* file) const;
   void Load(FILE* file);

   // The VM's name followed by the device key.
   std::string _key;
   DrmVnicResource _resource;
   std::string _switchUuid;
   // pNICs the uplink policy allows on the host last tested; empty allows all.
   std::vector<std::string> _policyPnics;
   int32_t _switchKind = kDrmSwitchDvs;
};

class DrmNetVm : public Pelion::ObjectImpl {
public:
   DrmNetVm(const std::string& name, bool uplinksAreNames)
       : _name(name), _uplinksAreNames(uplinksAreNames) {}

   // Keeps the list in descending reservation order; equal reservations in the order added.
   void AddVnic(int32_t deviceKey, int32_t reservation, int32_t switchKind,
                const std::vector<std::string>& uplinkTeam, const std::string& switchUuid,
                const std::string& pnicListKey);
   // Summed in 64 bits and saturated, so many large vNICs cannot wrap to a small figure.
   int32_t GetTotalReservation() const;

   void Dump(FILE* file) const;
   void Load(FILE* file);

   std::string _name;
   std::vector<Pelion::Ref<DrmVnic>> _vnics;
   bool _violating = false;
   bool _uplinksAreNames;
};

class DrmNetHost : public Pelion::ObjectImpl {
public:
   using StringMap = std::map<std::string, std::string>;
   using UsageMap = std::map<std::string, int32_t>;

   DrmNetHost(const std::string& name, const UsageMap& pnicCapacity,
              const StringMap& knownAssignment);
   // Copies every field; the VM list shares the same VM records.
   DrmNetHost(const DrmNetHost& other);

   // True when every reserved vNIC of `vm` finds a pNIC; `usage` (the caller's working copy)
   // receives the reservations placed, also those before a vNIC that failed.
   bool CheckVm(const DrmNetVm& vm, UsageMap& usage);
   // Registers a running VM and assigns its vNICs; a reservation that does not fit marks host
   // and VM violating but is still assigned.
   void AddRunningVm(Pelion::Ref<DrmNetVm> vm);
   // Takes the VM's reservations off and unregisters it.
   void RemoveVm(DrmNetVm* vm);

   // The maps of the record; name, VM list, usage and flags are not written.
   void Dump(FILE* file) const;
   void Load(FILE* file);

   std::string _name;
   bool _violating = false;
   std::vector<Pelion::Ref<DrmNetVm>> _vms;
   UsageMap _pnicCapacity;
   StringMap _knownAssignment;
   StringMap _assignment;
   std::map<std::string, StringMap> _uplinkToPnic;
   std::map<std::string, std::vector<std::string>> _pnicLists;
   UsageMap _pnicUsage;

private:
   void PrepareUplinkPolicies(const DrmNetVm& vm) const;
   bool PlacementAlgo(const DrmVnic& vnic, const UsageMap& usage, std::string& chosen) const;
   bool CanUsePnic(const std::string& pnic, const DrmVnic& vnic, const UsageMap& usage) const;
};

} // namespace Lodar
