/*
 * Tests User, which holds the lines of one customer, and ActiveUserList, which registers users and
 * decides whose lines can be found. Rows go into the test database and become lines when a user is
 * built or updated; the tests then look at lookups, order, JSON text and the choice for automatic
 * download. Signing in and out changes which users are active, and a line held outside its user
 * delays that user's removal. The last test runs a refresh on a second thread against a locked
 * merge set.
 */
#include "User.h"
#include "ActiveUserList.h"
#include "LineupDb.h"
#include "MergeSetLock.h"
#include "ServiceLine.h"
#include "wispconfig.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <mutex>
#include <shared_mutex>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;

namespace {

using Lines = std::vector<std::string>;

class UserTest : public LineupDb {
 protected:
  // Turns the lines into their ids, so that a test can compare plain text and holds no line
  // afterwards; a held line would count as work.
  static Lines ids(User& u, const std::string& uid) {
    Lines out;
    for (const auto& l : u.getServices(uid)) out.push_back(l->getID());
    return out;
  }
};

}  // namespace

TEST_F(UserTest, TheLineUpFollowsTheRows) {
  addService("B", "1", {{"oracle_aircraft_tail_number", "N2"}});
  addService("A", "1", {{"oracle_aircraft_tail_number", "N1"}});
  // The same service and version twice makes one line, and C2's row is not ann's, so the total is
  // 2.
  addService("A", "1", {{"oracle_aircraft_tail_number", "N1"}});
  addService("OTHER", "1", {{"customer_number", "C2"}});
  User u("C1", "ann", "h");
  // The first 52 characters are exactly the head up to the opening bracket; the lines that follow
  // are not compared here.
  EXPECT_EQ("{\"customer_number\":\"C1\",\"total_services\":\"2\",\"All\":[",
            u.toTailJson("", "", "", "").substr(0, 52));
  ASSERT_TRUE(u.getService("A_1"));
  EXPECT_FALSE(u.getService("OTHER_1"));
  // Both forms must give the very same object, not two equal lines.
  EXPECT_EQ(u.getService("A", "1"), u.getService("A_1"));

  exec("DELETE FROM services WHERE unique_service_id='B'");
  addService("C", "2");
  u.update();
  EXPECT_FALSE(u.getService("B_1"));
  EXPECT_TRUE(u.getService("C_2"));
  EXPECT_TRUE(logHas("Update ann with 2 services ("));
}

TEST_F(UserTest, TailJsonGroupsConsecutiveAircraft) {
  addService("A", "1", {{"oracle_aircraft_tail_number", "N1"}, {"service_type", "Nav"}});
  addService("B", "1", {{"oracle_aircraft_tail_number", "N1"}, {"service_type", "Charts"}});
  addService("C", "1");
  addService("APP", "1", {{"category", "2"}});
  insert("smartfolder", {{"customer_number", "C1"}, {"folder_label", "Fav"}, {"unique_service_id", "C"}});
  insert("smartfolder", {{"customer_number", "C1"}, {"folder_label", "Empty"}, {"unique_service_id", kNull}});
  User u("C1", "ann", "h");
  // The expected text is put together from the lines' own pieces, so this test checks grouping,
  // filters and counts but not how a line writes itself.
  const std::string a = u.getService("A_1")->jsonSvcsView(), b = u.getService("B_1")->jsonSvcsView(),
                    c = u.getService("C_1")->jsonSvcsView();
  const std::string n1 = u.getService("A_1")->jsonTailViewStart(),
                    un = u.getService("C_1")->jsonTailViewStart();

  // Any spelling of "all" switches a filter off, but the list is labelled as the caller wrote it.
  // C has no tail number and comes first; A and B share N1 and so one heading. APP, of category 2,
  // is not counted.
  EXPECT_EQ("{\"customer_number\":\"C1\",\"total_services\":\"3\",\"all\":[" + un + c + "]}," + n1 + a + "," +
                b + "]}]}",
            u.toTailJson("all", "ALL", "All", "aLL"));
  EXPECT_EQ("{\"customer_number\":\"C1\",\"total_services\":\"1\",\"All\":[" + n1 + a + "]}]}",
            u.toTailJson("", "N1", "", "Nav"));
  EXPECT_EQ("{\"customer_number\":\"C1\",\"total_services\":\"1\",\"Fav\":[" + un + c + "]}]}",
            u.toTailJson("Fav", "", "", ""));
  // The folder exists but its row names no service, so the list is empty and no aircraft heading
  // is opened or closed.
  EXPECT_EQ("{\"customer_number\":\"C1\",\"total_services\":\"0\",\"Empty\":[]}",
            u.toTailJson("Empty", "", "", ""));

  // Asked for by service, the line stands directly in the list without an aircraft heading, hence
  // the single closing pair.
  EXPECT_EQ("{\"customer_number\":\"C1\",\"total_services\":\"1\",\"All\":[" + b + "]}",
            u.toTailJsonService("B", "1"));
  const std::string none = "{\"customer_number\":\"C1\",\"total_services\":\"0\",\"All\":[]}";
  EXPECT_EQ(none, u.toTailJsonService("APP", "1"));
  EXPECT_EQ(none, u.toTailJsonService("NOPE", "1"));
  EXPECT_TRUE(logHas("Unable to find service NOPE 1"));
}

TEST_F(UserTest, WorkingWhileALineIsSharedOrBusy) {
  addService("A", "1");
  User u("C1", "ann", "h");
  EXPECT_FALSE(u.isWorking());
  {
    // A pointer held outside the user is enough to count as work, even with no lock taken.
    auto held = u.getService("A_1");
    EXPECT_TRUE(u.isWorking());
  }
  EXPECT_FALSE(u.isWorking());
  // A plain pointer, because a shared one would make the user busy by itself and hide whether the
  // lock is noticed.
  ServiceLine* raw = nullptr;
  {
    auto l = u.getService("A_1");
    raw = l.get();
  }
  {
    // Held on a thread of its own, as a job holds its line.
    std::promise<void> held, done;
    std::thread job([&] {
      std::shared_lock<std::shared_mutex> lock(raw->lineLock());
      held.set_value();
      done.get_future().wait();
    });
    // Waits until the job really has the lock; asking earlier could find the line still free.
    EXPECT_EQ(std::future_status::ready, held.get_future().wait_for(std::chrono::seconds(60)));
    EXPECT_TRUE(u.isWorking());
    // The job waits for this signal, so it has to come before the join.
    done.set_value();
    job.join();
  }
  EXPECT_TRUE(logHas("ann is working. GNS Nav (P-A) World A is working."));
  EXPECT_TRUE(logHas("is not unique."));

  // An inactive user hands out no lines but still owns them, which is why raw can be read below.
  // Its lines are told to stop.
  u.setAsInactive();
  EXPECT_FALSE(u.getService("A_1"));
  EXPECT_FALSE(u.getService("A", "1"));
  EXPECT_TRUE(u.getServices("A").empty());
  EXPECT_FALSE(u.getAutoDownloadService());
  EXPECT_TRUE(raw->stopRequested());
}

// What a device takes of a user: every line, in line-up order. A device queries
// the store and its medium for each line, so the user's lookups go on meanwhile.
TEST_F(UserTest, DeviceTargetsAreOfferedEveryLineInOrder) {
  addService("B", "1", {{"oracle_aircraft_tail_number", "N2"}});
  addService("A", "1", {{"oracle_aircraft_tail_number", "N1"}});
  User u("C1", "ann", "h");
  // It has no base class; the user needs nothing of a device but addTarget.
  struct Device {
    User* user;
    Lines offered;
    bool lookupAnswered = false;
    // Kept past the call: a lookup that waits for the caller ends only after it.
    std::vector<std::future<bool>> lookups;
    bool addTarget(const boost::shared_ptr<ServiceLine>& line) {
      // The first offer is enough: a lookup is started on another thread while the user is still
      // inside updateDeviceTargets. If the user kept its lock during the offer, the lookup could
      // not answer and the wait would run out.
      if (offered.empty()) {
        const std::string id = line->getID();
        lookups.push_back(std::async(std::launch::async, [this, id] { return bool(user->getService(id)); }));
        // The bound only ends a run in which the lookup waits for this call.
        lookupAnswered = lookups.back().wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
                         lookups.back().get();
      }
      offered.push_back(line->getID());
      return true;
    }
  };
  auto device = boost::make_shared<Device>();
  device->user = &u;
  u.updateDeviceTargets(device);
  // A lookup may still be using the user, so it has to end before the test does. One whose result
  // was fetched is no longer valid and is skipped.
  for (auto& f : device->lookups)
    if (f.valid()) f.wait();
  // B's row came first, but the line-up is ordered by tail number, N1 before N2.
  EXPECT_EQ((Lines{"A_1", "B_1"}), device->offered);
  EXPECT_TRUE(device->lookupAnswered) << "the lookup waited for the offer";

  Lines copy;
  for (const auto& line : u.getLines()) copy.push_back(line->getID());
  EXPECT_EQ((Lines{"A_1", "B_1"}), copy);
}

TEST_F(UserTest, AutoDownloadTakesTheSmallestEnabledMissingLine) {
  // Only the exact text "1" switches it on; neither "true" nor a 1 after a blank will do.
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"true", false}, {" 1", false}, {"0", false}};
  User u("C1", "ann", "h");
  EXPECT_FALSE(u.autoDownloadOn());
  for (const Case& c : cases) {
    ASSERT_TRUE(wispconfig().setValue("C1_autodl", c.value, "", false));
    EXPECT_EQ(c.on, u.autoDownloadOn()) << c.value;
  }
  // The switch belongs to the customer number. One set under the user's name has no effect.
  ASSERT_TRUE(wispconfig().setValue("ann_autodl", "1", "", false));
  ASSERT_TRUE(wispconfig().setValue("C1_autodl", "0", "", false));
  EXPECT_FALSE(u.autoDownloadOn());

  // OFF and DONE are the smallest, but one is disabled and the other is already there. SMALL and
  // SAME tie at 20, and the line-up order decides: SAME has tail N1 and comes before N2.
  addService("BIG", "1", {{"file_size", "50"}});
  addService("SMALL", "1", {{"file_size", "20"}, {"oracle_aircraft_tail_number", "N2"}});
  addService("SAME", "1", {{"file_size", "20"}, {"oracle_aircraft_tail_number", "N1"}});
  addService("OFF", "1", {{"file_size", "1"}, {"why_disabled", "Expired Service"}});
  addService("DONE", "1", {{"file_size", "2"}});
  // Two bytes, matching the file_size of 2, make DONE count as downloaded.
  testsupport::writeFile(downloads() / "DONE_1.bin", "xx");
  u.update();
  EXPECT_NE(std::string::npos, u.toTailJson("", "", "", "").find("\"total_services\":\"5\""));
  // The switch is "0" at this point and a line is still chosen: User only picks, and whether
  // picking is allowed has to be asked separately.
  EXPECT_EQ("SAME_1", u.getAutoDownloadService()->getID());
}

TEST_F(LineupDb, TheRegistrySignsInOneActiveUserAtATime) {
  addService("A", "1");
  addService("A", "1", {{"customer_number", "C2"}});
  addService("B", "1", {{"customer_number", "C2"}});
  ActiveUserList reg;
  reg.addUser("C1", "", "h");
  EXPECT_TRUE(logHas("Missing customer information."));
  EXPECT_EQ(0u, reg.numberOfUsers());

  reg.addUser("C1", "ann", "h");
  // C1 is registered already, so the second name is ignored and ann stays.
  reg.addUser("C1", "other", "h2");
  ASSERT_EQ(1u, reg.numberOfUsers());
  EXPECT_EQ("ann", reg.getUser("C1")->userName());
  EXPECT_EQ(reg.getUser("C1"), reg.getUser("ann"));

  // A customer new to the registry takes over: ann stays registered but is no longer active.
  reg.addUser("C2", "bob", "h");
  EXPECT_FALSE(reg.getUser("ann")->isActive());
  EXPECT_TRUE(reg.getUser("bob")->isActive());
  EXPECT_EQ((std::set<std::string>{"C1", "C2"}), reg.userIdList());
  // Only the active user's lines are found.
  EXPECT_EQ("C2", reg.getService("A", "1")->customer_number);
  // Naming the customer does not help while that user is inactive.
  EXPECT_FALSE(reg.getService("C1", "A", "1"));
  EXPECT_TRUE(reg.getService("C2", "A", "1"));
  EXPECT_TRUE(reg.getService("B_1"));
  ASSERT_EQ(1u, reg.getServices("A").size());

  // A registered inactive user signing in again joins the active one.
  reg.addUser("ann", "x", "y");
  EXPECT_TRUE(reg.getUser("C1")->isActive());
  EXPECT_TRUE(reg.getUser("C2")->isActive());
  EXPECT_EQ("C1", reg.getServices("A").front()->customer_number);

  // New again, so both others turn inactive, and cy has no line A of its own.
  reg.addUser("C3", "cy", "h");
  EXPECT_TRUE(reg.getServices("A").empty());
  reg.removeInactiveUsers();
  EXPECT_EQ((std::set<std::string>{"C3"}), reg.userIdList());
  EXPECT_TRUE(logHas("Deactivating ann."));
  EXPECT_TRUE(logHas("Deactivating bob."));
}

TEST_F(LineupDb, AnInactiveUserStaysWhileItsLineIsHeld) {
  addService("A", "1");
  ActiveUserList reg;
  reg.addUser("C1", "ann", "h");
  auto line = reg.getService("A_1");
  ASSERT_TRUE(line);
  reg.addUser("C2", "bob", "h");
  // The held line still belongs to ann, so she is kept although inactive. Once the pointer is
  // gone, the next call removes her.
  reg.removeInactiveUsers();
  EXPECT_EQ(2u, reg.numberOfUsers());
  line.reset();
  reg.removeInactiveUsers();
  EXPECT_EQ((std::set<std::string>{"C2"}), reg.userIdList());
}

TEST_F(LineupDb, AutoDownloadPicksAcrossUsersInListOrder) {
  addService("A", "1", {{"file_size", "30"}});
  addService("B", "1", {{"customer_number", "C2"}, {"file_size", "30"}});
  addService("C", "1", {{"customer_number", "C3"}, {"file_size", "5"}});
  ASSERT_TRUE(wispconfig().setValue("C1_autodl", "1", "", false));
  ASSERT_TRUE(wispconfig().setValue("C2_autodl", "1", "", false));
  ActiveUserList reg;
  reg.addUser(boost::make_shared<User>("C1", "ann", "h"));
  reg.getUser("C1")->setAsActive();
  reg.addUser("C2", "bob", "h");
  reg.addUser("C1", "ann", "h");
  reg.addUser("C3", "cy", "h");
  // Signing in C3 as a new user made the other two inactive, and C3 has no switch set, so nothing
  // is offered, although its line is the smallest.
  EXPECT_FALSE(reg.getAutoDownloadService());
  reg.addUser("C1", "ann", "h");
  reg.addUser("C2", "bob", "h");
  // With C1 and C2 back, C's 5 still does not count. A and B tie at 30, and the earlier user in
  // the list wins.
  EXPECT_EQ("A_1", reg.getAutoDownloadService()->getID());
}

TEST_F(LineupDb, FileLocksKeepOneHolderPerPath) {
  ActiveUserList reg;
  auto first = reg.getFileLock(dir_ / "a.bin");
  ASSERT_TRUE(first);
  EXPECT_FALSE(reg.getFileLock(dir_ / "a.bin"));
  // This lock is given back at the end of the statement, whereas first keeps its path until it is
  // reset.
  EXPECT_TRUE(reg.getFileLock(dir_ / "b.bin"));
  first.reset();
  EXPECT_TRUE(reg.getFileLock(dir_ / "a.bin"));
}

TEST_F(LineupDb, DataFoldersAreMadeOneLevelDeep) {
  ActiveUserList reg;
  reg.setWriteDirectory(dir_.str());
  EXPECT_EQ((dir_ / "download").string(), reg.getDownloadDirectory());
  EXPECT_TRUE(fs::is_directory(dir_ / "download"));
  EXPECT_EQ((dir_ / "update").string(), reg.getUpdateDirectory());
  EXPECT_TRUE(fs::is_directory(dir_ / "update"));
  // Unlike the folders above, this one is only named and not made.
  EXPECT_EQ((dir_ / "htdocsrw").string(), reg.getRwHttpRoot());
  EXPECT_FALSE(fs::exists(dir_ / "htdocsrw"));

  // The parent does not exist and is not made either: the path is still returned, the failure is
  // logged, and the caller has to expect a folder that is not there.
  reg.setWriteDirectory((dir_ / "missing").string());
  EXPECT_EQ((dir_ / "missing" / "temp").string(), reg.getTempDirectory());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_TRUE(logHas("Unable to create temp directory."));
}

// A chart set that another version's merge or a transfer holds, for minutes
// maybe: the refresh used to wait for it while it held the refresh's and the
// sync's locks, so the services list, forced refreshes and sign-ins queued
// behind the transfer. It passes the lines of that set over and refreshes them
// once the set is free, a line it makes as well.
TEST_F(UserTest, ARefreshDoesNotWaitForABusyMergeSetAndChecksItOnceFree) {
  addService("CH", "1",
             {{"category", "8"},
              {"serial_number", "SN9"},
              {"filename", "CH_TCL_1_1.zip"},
              {"avionics_desc", "old"}});
  User u("C1", "ann", "h");
  const fs::path set = fs::path(ActiveUserList::instance()->getUpdateDirectory()) / "SN9";
  // Made after the user, so the first load did not see it. Being empty, it is a set that the later
  // check has to remove.
  fs::create_directories(set);
  auto busy = std::make_unique<MergeSetLock>(set);
  exec("UPDATE services SET avionics_desc='new'");
  // Added while the set is busy, so the refresh has to make a new line as well as update the old
  // one.
  addService("CH", "2",
             {{"category", "8"},
              {"serial_number", "SN9"},
              {"filename", "CH_TCL_2_2.zip"},
              {"avionics_desc", "new"}});
  std::atomic<bool> refreshed{false};
  std::thread refresh([&] {
    u.update();
    refreshed.store(true);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ends as soon as the refresh is done or someone queues for the set, so a refresh that does wait
  // shows up in the count below and not as a hang.
  while (!refreshed.load() && MergeSetLock::waiting(set) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  EXPECT_EQ(0, MergeSetLock::waiting(set));
  // Freed before the join, so that even a refresh waiting for the set can finish and the thread
  // can be joined.
  busy.reset();
  refresh.join();
  const auto old = u.getService("CH_1");
  const auto made = u.getService("CH_2");
  ASSERT_TRUE(old);
  ASSERT_TRUE(made);
  // Rerun on a thread of its own once the set is free.
  const auto rerun = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The rerun may be writing this text on its own thread, so each look takes the line's read lock.
  const auto current = [&] {
    const auto lock = old->readLock();
    return old->avionics_desc == "new";
  };
  while (!current() && std::chrono::steady_clock::now() < rerun)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The set was checked once free (an empty folder is a bad set), and the
  // passed-over line got its new row then.
  EXPECT_TRUE(logHas("The merged set of SN9 is busy;"));
  EXPECT_TRUE(logHas("Removing bad merged set SN9"));
  EXPECT_FALSE(fs::exists(set));
  // Read under the lines' locks: the new line's own rerun may still be running.
  for (const auto& l : {old, made}) {
    const auto lock = l->readLock();
    EXPECT_EQ("new", l->avionics_desc);
  }
}
