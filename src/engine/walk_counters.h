// SPDX-License-Identifier: MIT
// Counters of the inherent work of the loop detections and orderings: module walks, the
// connections they follow, upstream unions and the unions that changed a set, the time
// spent in the walks and, of it, the time spent resolving their connections. Compiled in only for
// the benchmark's counting build (CORVEL_WALK_COUNTERS); everywhere else the macros are empty.
#pragma once

#ifdef CORVEL_WALK_COUNTERS
#include <chrono>
#include <cstdint>

struct WalkCounters {
    uint64_t detectWalks = 0, detectConnections = 0;
    uint64_t orderWalks = 0, orderConnections = 0;
    uint64_t unions = 0, unionsChanged = 0;
    double seconds = 0, resolveSeconds = 0;
    int depth = 0;
};
inline WalkCounters& walkCounters() {
    static WalkCounters counters;
    return counters;
}
// Times the outermost walk on the stack.
class WalkTimer {
  public:
    WalkTimer() : start_(std::chrono::steady_clock::now()) { ++walkCounters().depth; }
    ~WalkTimer() {
        if (--walkCounters().depth == 0) {
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
            walkCounters().seconds += took.count();
        }
    }
    WalkTimer(const WalkTimer&) = delete;
    WalkTimer& operator=(const WalkTimer&) = delete;

  private:
    std::chrono::steady_clock::time_point start_;
};
// Times one resolution of a walk's connections.
class ResolveTimer {
  public:
    ResolveTimer() : start_(std::chrono::steady_clock::now()) {}
    ~ResolveTimer() {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
        walkCounters().resolveSeconds += took.count();
    }
    ResolveTimer(const ResolveTimer&) = delete;
    ResolveTimer& operator=(const ResolveTimer&) = delete;

  private:
    std::chrono::steady_clock::time_point start_;
};
#define CORVEL_COUNT(field) (++walkCounters().field)
#define CORVEL_COUNT_IF(field, condition) (walkCounters().field += (condition) ? 1 : 0)
#define CORVEL_WALK_TIMER WalkTimer corvelWalkTimer
#define CORVEL_RESOLVE_TIMER ResolveTimer corvelResolveTimer
#else
#define CORVEL_COUNT(field) ((void)0)
#define CORVEL_COUNT_IF(field, condition) ((void)0)
#define CORVEL_WALK_TIMER ((void)0)
#define CORVEL_RESOLVE_TIMER ((void)0)
#endif
