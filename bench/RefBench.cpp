// Copying and releasing a counted reference against std::shared_ptr, alone and with four
// threads sharing one object.
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

namespace {

class Payload : public Pelion::ObjectImpl {
public:
   int value = 0;
};

struct PlainPayload {
   int value = 0;
};

// shared_ptr skips its atomic instructions while the process has one thread; the agent
// never has, so start (and end) one before measuring.
const bool multiThreaded = [] {
   std::thread([] {}).join();
   return true;
}();

// Held through the root interface, as most code holds its objects, so calls stay virtual.
const Pelion::Ref<Pelion::Object> sharedRef(new Payload());
const std::shared_ptr<PlainPayload> sharedPtr = std::make_shared<PlainPayload>();

void BM_RefCopyRelease(benchmark::State& state) {
   for (auto _ : state) {
      Pelion::Ref<Pelion::Object> copy(sharedRef);
      benchmark::DoNotOptimize(copy);
   }
}
BENCHMARK(BM_RefCopyRelease)->Threads(1)->Threads(4);

void BM_SharedPtrCopyRelease(benchmark::State& state) {
   for (auto _ : state) {
      std::shared_ptr<PlainPayload> copy(sharedPtr);
      benchmark::DoNotOptimize(copy);
   }
}
BENCHMARK(BM_SharedPtrCopyRelease)->Threads(1)->Threads(4);

} // namespace
