// The read-write lock handed out by the system factory.
#pragma once

#include "pelion/core/RWLockableObject.h"

namespace Pelion::System {

// Kinds for CreateRWLock: 0 reader-preferring with per-thread read tracking, 1 and 3
// writer-preferring with tracking, any other writer-preferring without tracking (its read
// query stops the process). Only tracked locks let one thread take a read hold twice.
class RWLock : public virtual RWLockableObject {};

} // namespace Pelion::System
