// The text of a Kessa protection record.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include <sstream>

namespace Csi::Cluster {

namespace {

// An unset value becomes " 0" and a set 512 becomes " 1 512", so the flag tells the reader whether
// a number follows.
void WriteKessaOptional(std::ostringstream& out, const Pelion::Optional<int64_t>& value) {
   out << ' ' << (value.IsSet() ? 1 : 0);
   if (value.IsSet()) {
      out << ' ' << *value;
   }
}

// False means the flag or its number is missing or unreadable. A flag other than 1 counts as
// unset: value is left alone and no number is read.
bool ReadKessaOptional(std::istringstream& in, Pelion::Optional<int64_t>& value) {
   int64_t flag = 0;
   if (!(in >> flag)) {
      return false;
   }
   if (flag != 1) {
      return true;
   }
   int64_t number = 0;
   if (!(in >> number)) {
      return false;
   }
   value = number;
   return true;
}

} // namespace

std::string ClusterDatastore::KessaVmProtectionRec::ToString() const {
   std::ostringstream out;
   // FromString splits at white space, so faultDomainId must be non-empty and hold no blanks. The
   // double space after version is skipped on reading.
   out << formatVersion << ' ' << faultDomainId << ' ' << version << ' ';
   WriteKessaOptional(out, memReservation);
   WriteKessaOptional(out, cpuReservation);
   WriteKessaOptional(out, staticMemOverhead);
   WriteKessaOptional(out, GlintCacheReservation);
   return out.str();
}

bool ClusterDatastore::KessaVmProtectionRec::FromString(const std::string& text) {
   std::istringstream in(text);
   int64_t readFormat = 0;
   std::string readDomain;
   int64_t readVersion = 0;
   // Everything is read into locals first, so a malformed text leaves the record unchanged. The
   // slots follow ToString's order.
   Pelion::Optional<int64_t> values[4];
   if (!(in >> readFormat >> readDomain >> readVersion)) {
      return false;
   }
   for (Pelion::Optional<int64_t>& value : values) {
      if (!ReadKessaOptional(in, value)) {
         return false;
      }
   }
   formatVersion = readFormat;
   faultDomainId = readDomain;
   version = readVersion;
   memReservation = values[0];
   cpuReservation = values[1];
   staticMemOverhead = values[2];
   GlintCacheReservation = values[3];
   return true;
}

} // namespace Csi::Cluster
