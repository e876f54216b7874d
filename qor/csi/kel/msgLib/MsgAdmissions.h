// The count of one listener's accepted connections that have not said who they are yet, per
// source address and in all.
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
   MsgAdmission(MsgAdmissions* admissions, const std::string& address)
       : admissions(admissions), address(address) {}
   void Release();
   const std::string& GetAddress() const { return address; }

protected:
   ~MsgAdmission() override { Release(); }

private:
   const Pelion::Ref<MsgAdmissions> admissions;
   const std::string address;
   std::atomic<bool> released{false};
};

// Thread safe.
class MsgAdmissions : public Pelion::ObjectImpl {
public:
   // A place for a connection from `address`; null when that address already holds
   // `maxPerAddress` places or all addresses together `maxTotal`.
   Pelion::Ref<MsgAdmission> Admit(const std::string& address, uint32_t maxPerAddress,
                                   uint32_t maxTotal);

private:
   friend class MsgAdmission;
   void GiveBack(const std::string& address);

   std::mutex lock;
   std::map<std::string, uint32_t> perAddress;
   uint32_t total = 0;
};
