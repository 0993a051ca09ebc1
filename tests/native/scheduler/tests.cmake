# Timers and posting (Scheduler), and the two worker pools.
engine_test(scheduler
  SOURCES
    tests/native/scheduler/TimerStepTest.cpp
    tests/native/scheduler/SchedulerReentryTest.cpp
    tests/native/scheduler/PostingTest.cpp
  DEPS engine_scheduler)
engine_test(thread_pools
  SOURCES
    tests/native/scheduler/ThreadPoolTest.cpp
    tests/native/scheduler/AsyncTaskPoolTest.cpp
  DEPS engine_scheduler)
