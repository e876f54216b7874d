// The activation of the request the calling thread serves.
#pragma once

namespace Ostra {

class Activation;

// The thread's activation (no reference added), or null on a thread that serves no request.
Activation* GetCurrentActivation();
// Makes `activation` the thread's current one; the thread keeps a reference to it.
void SetCurrentActivation(Activation* activation);

// Makes `activation` current for the scope and `saved` (normally the current one, whose
// reference the scope takes over) current again at its end.
class ActivationScope {
public:
   ActivationScope(Activation* activation, Activation* saved);
   ~ActivationScope();
   ActivationScope(const ActivationScope&) = delete;
   ActivationScope& operator=(const ActivationScope&) = delete;

private:
   Activation* saved;
};

} // namespace Ostra
