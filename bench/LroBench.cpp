// Operations per second through the operation scheduler against the same functions posted
// straight to the application's thread pool: empty ones, and 1 ms ones with 32 in flight.
#include "bench/BenchApp.h"
#include "gen/tovan/ManagedEntity.h"
#include "ostra/Registration.h"
#include "pelion/core/Config.h"
#include "pelion/main/App.h"
#include "pelion/system/ThreadHooks.h"
#include "pelion/system/ThreadPool.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorLroList.h"
#include "qor/common/QorObject.h"
#include "qor/common/QorThreadData.h"
#include "testsupport/ScratchDirectory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// The scheduler's lock is its task manager's, at the agent's task-manager level (above the
// operations' locks); the operations here have no tasks, so any managed type serves.
class BenchTaskManager : public QorMoMutexed, public virtual Ostra::ManagedObject {
public:
   BenchTaskManager()
       : Ostra::PropertyProviderMixin("bench-taskmanager"), QorMoMutexed("bench-taskmanager", 2) {}
   Ostra::ManagedObjectType* GetType() const override {
      return static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Tovan::ManagedEntity>());
   }
   void GetOwnerEntity(Pelion::Ref<Ostra::Any>& out) override { out = nullptr; }
   void GetEntity(Pelion::Ref<Ostra::Any>& out) override { out = nullptr; }
};

class BenchLro : public QorLRO {
public:
   explicit BenchLro(const std::function<void()>& body)
       : QorLRO("", false, "Bench", "bench", kInternalContext, TaskNone, false, nullptr,
                ShortRunning),
         body(body) {}

protected:
   void Run() override { body(); }

private:
   std::function<void()> body;
};

// Counts finished items; the benchmark waits for all of them.
class Countdown {
public:
   explicit Countdown(int64_t count) : left(count) {}
   void Done() {
      std::lock_guard<std::mutex> hold(lock);
      if (--left == 0) {
         changed.notify_all();
      }
   }
   void Wait() {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [this] { return left == 0; });
   }

private:
   std::mutex lock;
   std::condition_variable changed;
   int64_t left;
};

void StartRuntime() {
   static const bool started = [] {
      KelTest::ScratchDirectory dir;
      BenchApp::Start(dir, "<pelion><threadPool><TaskMin>40</TaskMin><TaskMax>48</TaskMax>"
                           "<minThreads>40</minThreads><maxThreads>48</maxThreads></threadPool>"
                           "</pelion>");
      Ostra::InitTypes();
      QorLroList::SetTaskManager(new BenchTaskManager());
      LroThreadBudget budget;
      budget.reserved[QorLRO::ShortRunning] = 0;
      budget.reserved[QorLRO::LongRunning] = 0;
      QorLRO::InitConfig();
      return QorLroList::Init(budget);
   }();
   (void)started;
}

constexpr int64_t kBatch = 2000;

// `submit(done)` starts one item that calls `done` when it has finished.
template <typename Submit> void Throughput(benchmark::State& state, int64_t count, Submit submit) {
   StartRuntime();
   for (auto _ : state) {
      Countdown countdown(count);
      for (int64_t i = 0; i < count; ++i) {
         submit([&countdown] { countdown.Done(); });
      }
      countdown.Wait();
   }
   state.SetItemsProcessed(state.iterations() * count);
}

void SubmitLro(const std::function<void()>& body) {
   Pelion::Ref<BenchLro> operation(new BenchLro(body));
   operation->Queue();
}

void SubmitPool(const std::function<void()>& body) {
   Pelion::Service::GetApp()->GetThreadPool()->QueueWork(body);
}

void BM_SchedulerEmpty(benchmark::State& state) {
   Throughput(state, kBatch, [](const std::function<void()>& done) { SubmitLro(done); });
}
void BM_PoolEmpty(benchmark::State& state) {
   Throughput(state, kBatch, [](const std::function<void()>& done) { SubmitPool(done); });
}

// 1 ms items, 32 at a time: each finished item starts the next until the batch is done.
template <typename Submit> void InFlight(benchmark::State& state, Submit submit) {
   constexpr int64_t kItems = 640;
   constexpr int64_t kInFlight = 32;
   StartRuntime();
   for (auto _ : state) {
      Countdown countdown(kItems);
      std::atomic<int64_t> started{kInFlight};
      std::function<void()> item;
      item = [&] {
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
         if (started.fetch_add(1) < kItems) {
            submit(item);
         }
         countdown.Done();
      };
      for (int64_t i = 0; i < kInFlight; ++i) {
         submit(item);
      }
      countdown.Wait();
   }
   state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_Scheduler1ms(benchmark::State& state) {
   InFlight(state, SubmitLro);
}
void BM_Pool1ms(benchmark::State& state) {
   InFlight(state, SubmitPool);
}

BENCHMARK(BM_SchedulerEmpty)->UseRealTime();
BENCHMARK(BM_PoolEmpty)->UseRealTime();
BENCHMARK(BM_Scheduler1ms)->UseRealTime();
BENCHMARK(BM_Pool1ms)->UseRealTime();

} // namespace
