// Places of unidentified connections taken and given back.
#include "qor/csi/kel/msgLib/MsgAdmissions.h"

namespace {

// Takes a place of `address` in `counts` unless it holds `maxPerAddress` already; an address
// is in the map only while it holds places.
bool Take(std::map<std::string, uint32_t>& counts, const std::string& address,
          uint32_t maxPerAddress) {
   uint32_t& count = counts[address];
   if (count >= maxPerAddress) {
      if (count == 0) {
         counts.erase(address);
      }
      return false;
   }
   ++count;
   return true;
}

void Give(std::map<std::string, uint32_t>& counts, const std::string& address) {
   auto found = counts.find(address);
   if (found != counts.end() && --found->second == 0) {
      counts.erase(found);
   }
}

} // namespace

void MsgAdmission::Release() {
   if (!released.exchange(true)) {
      admissions->GiveBack(address, host);
   }
}

Pelion::Ref<MsgAdmission> MsgAdmissions::Admit(const std::string& address, uint32_t maxPerAddress,
                                               uint32_t maxTotal) {
   {
      std::lock_guard<std::mutex> hold(lock);
      if (total >= maxTotal || !Take(perAddress, address, maxPerAddress)) {
         return nullptr;
      }
      ++total;
   }
   return new MsgAdmission(this, address, false);
}

Pelion::Ref<MsgAdmission> MsgAdmissions::AdmitHost(const std::string& address,
                                                   uint32_t maxPerAddress) {
   {
      std::lock_guard<std::mutex> hold(lock);
      if (!Take(perHost, address, maxPerAddress)) {
         return nullptr;
      }
   }
   return new MsgAdmission(this, address, true);
}

void MsgAdmissions::GiveBack(const std::string& address, bool host) {
   std::lock_guard<std::mutex> hold(lock);
   if (host) {
      Give(perHost, address);
      return;
   }
   Give(perAddress, address);
   --total;
}
