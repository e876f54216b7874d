// Places of unidentified connections taken and given back.
#include "qor/csi/kel/msgLib/MsgAdmissions.h"

void MsgAdmission::Release() {
   if (!released.exchange(true)) {
      admissions->GiveBack(address);
   }
}

Pelion::Ref<MsgAdmission> MsgAdmissions::Admit(const std::string& address, uint32_t maxPerAddress,
                                               uint32_t maxTotal) {
   {
      std::lock_guard<std::mutex> hold(lock);
      uint32_t& count = perAddress[address];
      if (count >= maxPerAddress || total >= maxTotal) {
         if (count == 0) {
            perAddress.erase(address);
         }
         return nullptr;
      }
      ++count;
      ++total;
   }
   return new MsgAdmission(this, address);
}

void MsgAdmissions::GiveBack(const std::string& address) {
   std::lock_guard<std::mutex> hold(lock);
   auto found = perAddress.find(address);
   if (found != perAddress.end() && --found->second == 0) {
      perAddress.erase(found);
   }
   --total;
}
