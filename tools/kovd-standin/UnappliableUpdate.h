// The `bad-partial` command: the next update of an object, as the stand-in sends it to a
// filter, also carries a change by path that no mirror of the object can apply.
#pragma once

#include "ostra/Activation.h"
#include "pelion/core/Ref.h"

#include <mutex>
#include <string>

namespace KovdStandin {

class UnappliableUpdate {
public:
   // The next update set that holds an update of `moid` also assigns nothing at `path`.
   void Arm(const std::string& moid, const std::string& path);
   // The call `activation` of waitForUpdatesEx run through `out`, a copy whose result, sent
   // now or later, carries the change when one is armed by then.
   void Wrap(Ostra::Activation* activation, Pelion::Ref<Ostra::Activation>& out);
   // `result` as sent, with the change added when it holds an update of the armed object
   // (which then disarms).
   Pelion::Ref<Ostra::Any> Apply(Ostra::Any* result);

private:
   std::mutex lock;
   std::string moid;
   std::string path;
};

} // namespace KovdStandin
