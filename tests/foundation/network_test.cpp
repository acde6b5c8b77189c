/*
 * Checks how interface records become JSON adapter entries, and which records are left out.
 * Hand-built records go straight into addInterface, so the flag rules are tested without regard to
 * the host's own interfaces. isConnected is then compared with a separate getifaddrs walk over the
 * real ones. The case with nothing but loopback needs a network namespace of its own, so it runs a
 * probe program through unshare and reads the result from its output and log.
 */
#include "network.h"

#include "FileHelpers.h"
#include "TempDir.h"
#include "exec_stream.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <set>
#include <string>

using testing::HasSubstr;

namespace {

// One address record as getifaddrs gives it.
struct Record {
  // rec_ points into name_ and addr_ of this same object, so the Record must live as long as the
  // reference from get() is used. The temporaries below do: they last until the end of the full
  // expression that holds the addInterface call.
  Record(const char* name, const char* ip, unsigned flags) : name_(name) {
    addr_.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &addr_.sin_addr);
    rec_.ifa_name = &name_[0];
    rec_.ifa_flags = flags;
    rec_.ifa_addr = reinterpret_cast<sockaddr*>(&addr_);
  }
  const ifaddrs& get() const { return rec_; }

 private:
  std::string name_;
  sockaddr_in addr_{};
  ifaddrs rec_{};
};

}  // namespace

TEST(Network, DelimitAddsASeparatorUnlessEmptyOrAfterAColon) {
  // A trailing blank does not count as a separator: "eth0 - " still gains ", ". That is why the
  // descriptions expected below start with "eth0 - , ".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"a:", "a:"}, {"a", "a, "}, {"eth0 - ", "eth0 - , "}};
  for (const auto& c : cases) {
    std::string s = c.first;
    network::delimit(s);
    EXPECT_EQ(c.second, s) << c.first;
  }
}

TEST(Network, UsableInterfacesAreDescribedByTheirFlags) {
  network net;
  Json::Value wired;
  ASSERT_TRUE(net.addInterface(
      Record("eth0", "192.168.1.20", IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST).get(), wired));
  EXPECT_EQ("192.168.1.20", wired["ipaddr"].asString());
  EXPECT_EQ("eth0 - , Interface is up, broadcast, RUNNING, supports multicast",
            wired["description"].asString());
  EXPECT_EQ("Active", wired["status"].asString());
  EXPECT_EQ("Ethernet", wired["alias"].asString());
  EXPECT_EQ("1", wired["connection"].asString());
  EXPECT_EQ("Name:eth0", wired["SSID"].asString());
  // Pins the entry to the six fields checked above, so a key added to addInterface fails here
  // until it gets its own check.
  EXPECT_EQ(6u, wired.size());

  Json::Value notUp;
  ASSERT_TRUE(
      net.addInterface(Record("eth1", "10.0.0.1", IFF_RUNNING | IFF_NOARP | IFF_PROMISC).get(), notUp));
  // IFF_UP is missing but IFF_RUNNING is set: the record is still accepted, only without a status
  // and without "Interface is up".
  EXPECT_FALSE(notUp.isMember("status"));
  EXPECT_EQ("eth1 - , RUNNING, no ARP, Promiscuous mode", notUp["description"].asString());

  Json::Value all;
  ASSERT_TRUE(net.addInterface(Record("x", "10.0.0.2",
                                      IFF_UP | IFF_BROADCAST | IFF_DEBUG | IFF_NOTRAILERS | IFF_RUNNING |
                                          IFF_NOARP | IFF_PROMISC | IFF_ALLMULTI | IFF_MULTICAST)
                                   .get(),
                               all));
  EXPECT_EQ(
      "x - , Interface is up, broadcast, debugging, trailers, RUNNING, no ARP, Promiscuous mode, "
      "received all Multicast, supports multicast",
      all["description"].asString());
}

TEST(Network, LoopbackTunnelsAndStoppedInterfacesAreDropped) {
  const struct {
    const char* label;
    unsigned flags;
  } cases[] = {
      {"loopback", IFF_UP | IFF_LOOPBACK | IFF_RUNNING},
      {"point-to-point", IFF_UP | IFF_POINTOPOINT | IFF_RUNNING | IFF_MULTICAST},
      {"not running", IFF_UP | IFF_BROADCAST | IFF_MULTICAST},
  };
  network net;
  for (const auto& c : cases) {
    Json::Value object;
    EXPECT_FALSE(net.addInterface(Record("if0", "10.1.1.1", c.flags).get(), object)) << c.label;
    EXPECT_EQ(0u, object.size()) << c.label;
  }
}

TEST(Network, ListsTheAddressesThatTheSystemReports) {
  // A multiset, because the order of the adapters is not promised and two interfaces may carry the
  // same address.
  std::multiset<std::string> expected;
  ifaddrs* list = nullptr;
  ASSERT_EQ(0, getifaddrs(&list));
  for (ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
    if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET) continue;
    // The same rule the tests above set for addInterface: running, and neither loopback nor
    // point-to-point. If that rule changes, this filter must change with it.
    if (!(p->ifa_flags & IFF_RUNNING) || (p->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT))) continue;
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr, ip, sizeof ip);
    expected.insert(ip);
  }
  freeifaddrs(list);

  Json::Value value;
  network net;
  // Connected means that at least one address passed the filter, so the test holds on hosts with
  // and without a network.
  EXPECT_EQ(!expected.empty(), net.isConnected(value));
  std::multiset<std::string> listed;
  for (const Json::Value& a : value["adapters"]) {
    listed.insert(a["ipaddr"].asString());
    EXPECT_THAT(a["description"].asString(), HasSubstr("RUNNING"));
  }
  EXPECT_EQ(expected, listed);
}

TEST(Network, OnlyLoopbackMeansNotConnected) {
  // A fresh network namespace holds nothing but its loopback interface.
  testsupport::TempDir tmp;
  const std::string log = (tmp / "probe.log").string();
  exec_stream_t es;
  es.start("unshare", std::string("-n ") + KEL_NETWORK_PROBE + " " + log + " --lo-up");
  std::string first, second;
  std::getline(es.out(), first);
  std::getline(es.out(), second);
  ASSERT_TRUE(es.close());
  if (es.exit_code() != 0) {
    // Containers without the right to make namespaces cannot run this; the flag rules above
    // are covered without one.
    GTEST_SKIP() << "no network namespaces here (unshare -n failed)";
  }
  EXPECT_EQ("connected=0", first);
  EXPECT_EQ("null", second);  // the caller's value is left as it was
  EXPECT_THAT(testsupport::readFile(log),
              HasSubstr("mac_network\t\"There are no active running interfaces to report.\""));
}
