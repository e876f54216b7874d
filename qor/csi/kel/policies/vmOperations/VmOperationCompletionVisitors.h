// The visitors that hand an operation's outcome to the VM's state. Each acts only on its one
// state class, for its VM, at the step the operation was started from; a state that moved on
// is left alone and the outcome is dropped.
#pragma once

#include "qor/csi/kel/policies/vmOperations/ImmediateResetState.h"
#include "qor/csi/kel/policies/vmOperations/ResetState.h"
#include "qor/csi/kel/policies/vmOperations/TerminateState.h"

#include <cstdint>
#include <string>

namespace Pelion {
// The visitors hold only pointers to the exception, so the declaration is enough here.
class Exception;
}

namespace Csi::Policies::VmOperations {

// Made for a single delivery: it borrows its VM ID and error, so both must outlive the visitor.
class VmResetCompletionVisitor : public Visitor<ResetState> {
public:
   VmResetCompletionVisitor(const std::string& vmId, bool success, const Pelion::Exception* error)
       : vmId(vmId), success(success), error(error) {}
   void Visit(ResetState& state) override;

private:
   // A reference, not a copy: a temporary string passed to the constructor would be gone before
   // Visit compares it.
   const std::string& vmId;
   const bool success;
   const Pelion::Exception* const error;
};

// It acts on the same state class as the reset visitor but at the earlier I/O check step, so
// neither outcome can be taken for the other.
class VmCheckIoStatsCompletionVisitor : public Visitor<ResetState> {
public:
   VmCheckIoStatsCompletionVisitor(const std::string& vmId, bool ioSeen)
       : vmId(vmId), ioSeen(ioSeen) {}
   void Visit(ResetState& state) override;

private:
   const std::string& vmId;
   const bool ioSeen;
};

// The outcome is a plain success flag; no error travels with it.
class VmImmediateResetCompletionVisitor : public Visitor<ImmediateResetState> {
public:
   VmImmediateResetCompletionVisitor(const std::string& vmId, bool success)
       : vmId(vmId), success(success) {}
   void Visit(ImmediateResetState& state) override;

private:
   const std::string& vmId;
   const bool success;
};

class VmTerminateCompletionVisitor : public Visitor<TerminateState> {
public:
   VmTerminateCompletionVisitor(const std::string& vmId, const TerminateState* requesting,
                                bool success, const Pelion::Exception* error)
       : vmId(vmId), requesting(requesting), success(success), error(error) {}
   void Visit(TerminateState& state) override;

private:
   const std::string& vmId;
   // A plain pointer that does not keep the state alive; the caller must hold a reference during
   // the delivery.
   const TerminateState* const requesting;
   const bool success;
   const Pelion::Exception* const error;
};

// The answer decides whether a terminate may go ahead, so it arrives while the state waits at
// kReservationRequested, before the terminate step.
class RequestVmReservationCompletionVisitor : public Visitor<TerminateState> {
public:
   RequestVmReservationCompletionVisitor(const std::string& vmId, const TerminateState* requesting,
                                         int32_t code)
       : vmId(vmId), requesting(requesting), code(code) {}
   void Visit(TerminateState& state) override;

private:
   const std::string& vmId;
   const TerminateState* const requesting;
   // Holds one of the VmReservationResult codes as a plain integer.
   const int32_t code;
};

} // namespace Csi::Policies::VmOperations
