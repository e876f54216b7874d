// Switching the calling thread to another local user and back.
#pragma once

#include "pelion/core/Object.h"

#include <string>

namespace Pelion::System {

class AuthTokenHelperPosix;

// The identity switched here is the calling thread's only. Linux keeps credentials per
// thread: the raw system calls used here change the caller's alone, whereas the C library's
// set-id functions would switch every thread of the process, so the pool's other work (log
// files, sockets, configuration) would suddenly run as the user. Hence:
// - Impersonate and RevertToSelf on the same thread, and revert before that thread runs
//   anything else (a pool thread must not go back to the pool impersonating);
// - a thread started while impersonating starts with the user's identity;
// - the environment, which all threads share and may be reading, is left alone: code that
//   needs the user's name, home directory or shell takes them from the user's entry.
// Callers serialise impersonations of one thread themselves.
class Impersonator : public virtual Object {
public:
   // Takes the user's group id and supplementary groups for real but the user id only as the
   // effective one, so that a thread of the superuser can always return. `token` is the
   // user's entry, or null to look `user` up (SystemException with ENOENT when the user is
   // unknown, before anything changes). A failing identity call throws SystemException and
   // leaves the steps already done in place. Returns true.
   virtual bool Impersonate(const std::string& user, const AuthTokenHelperPosix* token) = 0;
   // Returns to the superuser's user id, group id and supplementary groups; SystemException
   // when a call fails.
   virtual void RevertToSelf() = 0;
   // The login name of the calling thread's effective user id.
   virtual std::string GetCurrentUserName() const = 0;
};

} // namespace Pelion::System
