// The event hub takes a line-up record of a service for the event's service.
#include "HubFixture.h"
#include "SvcInfo.h"

using Hub = HubFixture;

TEST_F(Hub, SvcInfoGivesTheEventItsService) {
  SvcInfo svc;
  svc.unique_service_id = "1234";
  svc.version = "7";
  svc.customer_number = "55";
  svc.media_id = "disk1";
  hub().setEvent(stats::EV_INSTALLER_READY, svc, "");
  const auto e = entry(stats::getMapKey("1234", "7", "EV_INSTALLER_READY"));
  EXPECT_EQ("55", e.prog.custnum);
  EXPECT_EQ("disk1", e.prog.mediaID);
  EXPECT_EQ(1, logRows("message = 'Installing Update' and customer_number = '55'"));
}
