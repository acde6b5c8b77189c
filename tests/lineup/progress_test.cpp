#include "DownloadFixture.h"

using testsupport::writeFile;

namespace {

// The progress throttle is shared by the whole process: this program holds
// only the test that needs it fresh.
class Progress : public DownloadFixture {};

}  // namespace

TEST_F(Progress, CallbacksCancelAStoppedOrGivingWayDownload) {
  for (const char* uid : {"C1", "C2"}) {
    serveService(uid, "2011", "0123456789");
    writeFile(dataFile(uid, "2011"), "0123456789");
  }
  wispconfig().setValue("C1_autodl", "1", "", false);
  auto l = line("C1", "2011");
  auto waiting = line("C2", "2011");
  waiting->setTransfer(true);
  ServiceLine::m_processQueue.addService(waiting);
  ASSERT_FALSE(ServiceLine::m_processQueue.transferQueueEmpty());

  EXPECT_EQ(-1, ServiceLine::download_progress(nullptr, 0, 1, 0, 0));
  EXPECT_TRUE(logHas("Download progress user data not valid."));

  // An automatic download gives way to a queued transfer...
  l->download();  // clears the stop flag the line was made with; nothing to fetch
  l->setAutomatic(true);
  EXPECT_EQ(-1, ServiceLine::download_progress(l.get(), 10, 5, 0, 0));
  EXPECT_TRUE(l->stopRequested());
  EXPECT_TRUE(logHas("Interrupting auto download: " + l->toString()));
  EXPECT_EQ(-1, ServiceLine::download_progress(l.get(), 10, 6, 0, 0));
  EXPECT_TRUE(logHas("Aborting download " + l->toString()));

  // ...a requested one goes on beside it.
  l->setAutomatic(false);
  l->download();
  EXPECT_EQ(0, ServiceLine::download_progress(l.get(), 10, 5, 0, 0));
  EXPECT_FALSE(l->stopRequested());
}
