#pragma once
// The scheduling of the HTTP shell's connection threads.
#include <sched.h>

namespace shell::httpd {

// How a connection's thread is scheduled while it serves a request for the
// server. It is woken by the client and by the server; woken as a normal
// thread it preempts whatever runs (the client, the server) each time, a
// context switch per wake-up. As a batch thread it waits until the running
// one blocks or uses up its slice, by when more is ready for it to take at
// once; on an idle CPU it runs at once all the same. Bridge calls run as
// normal threads, since what they start (the engineering tools, the
// browser, background jobs) inherits the policy. A thread started with
// another policy than the normal one is left as it is, and so is one the
// system refuses to change.
class ConnPolicy {
 public:
  ConnPolicy() : own_(sched_getscheduler(0) == SCHED_OTHER) {}
  void serving() { set(SCHED_BATCH); }
  void calling() { set(SCHED_OTHER); }

 private:
  void set(int policy) {
    if (!own_ || policy == now_) return;
    sched_param sp{};
    if (sched_setscheduler(0, policy, &sp) == 0) now_ = policy;
  }
  const bool own_;
  int now_ = SCHED_OTHER;
};

// The calling thread's.
inline ConnPolicy& threadPolicy() {
  thread_local ConnPolicy policy;
  return policy;
}

}  // namespace shell::httpd
