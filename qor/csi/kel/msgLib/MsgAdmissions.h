// The count of one listener's accepted connections that have not said who they are yet: per
// source address and in all for strangers, per address alone for the cluster's hosts.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class MsgAdmissions;

// One unidentified connection's place in the count; given back once, by Release or when the
// last reference goes. Thread safe.
class MsgAdmission : public Pelion::ObjectImpl {
public:
   MsgAdmission(MsgAdmissions* admissions, const std::string& address, bool host)
       : admissions(admissions), address(address), host(host) {}
   void Release();
   const std::string& GetAddress() const { return address; }

protected:
   ~MsgAdmission() override { Release(); }

private:
   const Pelion::Ref<MsgAdmissions> admissions;
   const std::string address;
   const bool host;
   std::atomic<bool> released{false};
};

// Thread safe.
class MsgAdmissions : public Pelion::ObjectImpl {
public:
   // A place for a connection from a stranger at `address`; null when that address already
   // holds `maxPerAddress` places or all strangers together `maxTotal`.
   Pelion::Ref<MsgAdmission> Admit(const std::string& address, uint32_t maxPerAddress,
                                   uint32_t maxTotal);
   // A place for a connection from one of the cluster's hosts, outside the strangers' total so
   // that they can never use up what the hosts need; null when `address` already holds
   // `maxPerAddress` such places.
   Pelion::Ref<MsgAdmission> AdmitHost(const std::string& address, uint32_t maxPerAddress);

private:
   friend class MsgAdmission;
   void GiveBack(const std::string& address, bool host);

   std::mutex lock;
   std::map<std::string, uint32_t> perAddress;
   uint32_t total = 0;
   std::map<std::string, uint32_t> perHost;
};
