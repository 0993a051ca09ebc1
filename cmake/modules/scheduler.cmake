# Main-thread timers and posted functions, the worker-thread pool and the
# async task pool.
engine_module(scheduler
  SOURCES
    base/Timer.cpp
    base/Scheduler.cpp
    base/ThreadPool.cpp
    base/AsyncTaskPool.cpp
  DEPS engine_base Threads::Threads)
