#include "TerminateSelf.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

namespace {

// Blocks SIGTERM on this thread for the test, so that a sent signal stays pending where the
// test can see it instead of ending the test program.
class HeldTerm {
 public:
  HeldTerm() {
    sigemptyset(&term_);
    sigaddset(&term_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term_, &old_);
  }
  ~HeldTerm() {
    take();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  bool pending() const {
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, SIGTERM) == 1;
  }
  // Consumes a pending SIGTERM; true when there was one.
  bool take() {
    const timespec none{0, 0};
    return sigtimedwait(&term_, nullptr, &none) == SIGTERM;
  }

 private:
  sigset_t term_, old_;
};

}  // namespace

TEST(TerminateSelf, OutsideARequestTheSignalGoesAtOnce) {
  HeldTerm held;
  terminateSelf();
  EXPECT_TRUE(held.take());
}

TEST(TerminateSelf, InsideARequestTheSignalWaitsForTheReply) {
  HeldTerm held;
  {
    const TerminateAfterReply outer;
    {
      const TerminateAfterReply inner;
      terminateSelf();
      terminateSelf();
    }
    EXPECT_FALSE(held.pending()) << "sent while the outer request was still answering";
  }
  EXPECT_TRUE(held.take());
  EXPECT_FALSE(held.take()) << "sent more than once";

  // The next request on this thread starts without a held-back signal.
  { const TerminateAfterReply next; }
  EXPECT_FALSE(held.pending());
}
