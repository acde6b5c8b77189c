// The device commands are registered, and the neighbours bound at start-up
// reach the device manager.
#include "Bindings.h"
#include "CoreNeighbours.h"
#include "KelCommands.h"
#include "LineupNeighbours.h"
#include "ManagerFixture.h"
#include "MsgDispatcher.h"

namespace {

TEST(DevicePaths, AreRegisteredAndNeedASession) {
  MsgDispatcher dispatcher(kelCommands());
  ASSERT_EQ(0, dispatcher.Init(""));
  for (const char* path : {"/getDevices", "/getDropTargetMsg", "/eject", "/getDeviceDetails"}) {
    // Must hold before the next line, where operator[] would add an empty entry for an
    // unregistered path and the access would go through a null pointer.
    ASSERT_EQ(1u, dispatcher.paths().count(path)) << path;
    EXPECT_TRUE(dispatcher.paths()[path]->needsAuth) << path;
  }
}

class DeviceBindingsTest : public ManagerFixture {
 protected:
  // Both bindings are process-wide, and the test below starts by checking the unbound answer,
  // which a binding left over would spoil.
  void TearDown() override {
    CoreNeighbours::bind(nullptr);
    LineupNeighbours::bind(nullptr);
  }
};

TEST_F(DeviceBindingsTest, StageFoldersAndLabelsComeFromTheListedDevices) {
  getdevices* devices = getdevices::Instance(options_);
  const std::string card = media_->mount("CARD");
  devices->pollCycle();
  EXPECT_EQ("", LineupNeighbours::current().stageDir(fatId(card))) << "unbound";
  bindNeighbours();
  devices->getById(fatId(card))->setUserPickDir("Charts");
  // The folder is the mount path with the picked name appended; an id that no listed device has
  // gives an empty string.
  EXPECT_EQ(card + "Charts", LineupNeighbours::current().stageDir(fatId(card)));
  EXPECT_EQ("", LineupNeighbours::current().stageDir("unknown"));
  EXPECT_EQ("CARD", CoreNeighbours::current().mountPtLabel(fatId(card)));
}

}  // namespace
