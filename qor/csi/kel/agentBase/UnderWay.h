// The one way the agent's modules mark that work is under way (a request sent, an acquisition
// started, an action running, a scheduled-once item pending): a mark that cannot outlive its
// work, whichever way the work ends.
#pragma once

#include "pelion/core/Functor.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Csi {

// A mark of one piece of work at a time. Begin sets it and hands out a Hold; the mark ends when
// the last copy of that Hold goes (a continuation that ran, threw or was dropped unrun alike),
// when End is called (a reply matched by its owner), or when its deadline passes: then
// `expired` runs on the work items' target as the owner's failure path, and a late end of that
// work no longer touches the mark. Thread safe; `expired` and the end run without its lock.
class UnderWay {
public:
   // Carries the work's mark: copied into each continuation that may end the work.
   class Hold {
   public:
      Hold() = default;
      // True while this work's mark is set.
      bool IsHeld() const;
      explicit operator bool() const { return IsHeld(); }
      // Ends the work now (every copy lets it go).
      void End();

   private:
      friend class UnderWay;
      struct Work;
      explicit Hold(std::shared_ptr<Work> work) : work(std::move(work)) {}
      std::shared_ptr<Work> work;
   };

   // No deadline: for a mark whose work runs on the caller's stack and so always ends.
   static constexpr uint64_t kNoDeadline = 0;

   // `name` says in the log which work gave no end.
   explicit UnderWay(std::string name);
   // Withdraws a pending deadline; a Hold still out ends nothing then.
   ~UnderWay();
   UnderWay(const UnderWay&) = delete;
   UnderWay& operator=(const UnderWay&) = delete;

   // Sets the mark unless work is under way already (an empty Hold then). Past `deadlineUs`
   // the work is taken as failed: the mark ends, a warning names it and `expired` runs.
   Hold Begin(uint64_t deadlineUs, Pelion::Functor<void> expired = nullptr);
   bool IsUnderWay() const;
   // Ends the work under way, if any; false when there was none.
   bool End();

private:
   struct State;
   std::shared_ptr<State> state;
};

} // namespace Csi
