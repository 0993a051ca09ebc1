# Scheduler: cost of advance per timer against a plain loop over the same
# callbacks, and post-to-run throughput with four producer threads.
engine_bench(scheduler
  SOURCES
    bench/scheduler_advance.cpp
    bench/scheduler_post.cpp
  DEPS engine_scheduler)
