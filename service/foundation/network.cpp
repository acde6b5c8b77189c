/*
 * Lists the machine's usable IPv4 addresses as JSON. isConnected asks getIP4interfaces, which
 * walks the system's address records and hands the IPv4 ones to addInterface; that fills one
 * object per record and decides whether it counts. No state is kept between calls, so each query
 * sees the interfaces as they are at that moment.
 */
#include "network.h"

#include "wisplog.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <memory>

namespace {

const char* const kTag = "mac_network";

struct FlagWord {
  unsigned flag;
  const char* word;
};

// The words by meaning, in the order of the flags on the system the texts come from; flags
// that this system does not have are left out.
const FlagWord kFlagWords[] = {
    {IFF_UP, "Interface is up"},
    {IFF_BROADCAST, "broadcast"},
    {IFF_DEBUG, "debugging"},
    {IFF_LOOPBACK, "loopback"},
    {IFF_POINTOPOINT, "point-to-point"},
    {IFF_NOTRAILERS, "trailers"},
    {IFF_RUNNING, "RUNNING"},
    {IFF_NOARP, "no ARP"},
    {IFF_PROMISC, "Promiscuous mode"},
    {IFF_ALLMULTI, "received all Multicast"},
#ifdef IFF_OACTIVE
    {IFF_OACTIVE, "transmission in progress"},
#endif
#ifdef IFF_SIMPLEX
    {IFF_SIMPLEX, "SIMPLEX"},
#endif
#ifdef IFF_LINK0
    {IFF_LINK0, "LINK0"},
#endif
#ifdef IFF_LINK1
    {IFF_LINK1, "LINK1"},
#endif
#ifdef IFF_LINK2
    {IFF_LINK2, "LINK2"},
#endif
    {IFF_MULTICAST, "supports multicast"},
};

struct IfaddrsFree {
  void operator()(ifaddrs* p) const { freeifaddrs(p); }
};

}  // namespace

void network::delimit(std::string& s) {
  if (!s.empty() && s.back() != ':') s += ", ";
}

// Describes the record first and judges it last. A loopback record that is up and running gets its
// address, status and alias filled in, then fails the test at the end and is emptied again.
bool network::addInterface(const ifaddrs& record, Json::Value& object) {
  if (record.ifa_name == nullptr || record.ifa_addr == nullptr || record.ifa_addr->sa_family != AF_INET)
    return false;
  const std::string name = record.ifa_name;
  const unsigned flags = record.ifa_flags;
  // INET_ADDRSTRLEN is 16, enough for the longest dotted address of 15 characters and its
  // terminator.
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(record.ifa_addr)->sin_addr, text, sizeof text);
  object["ipaddr"] = text;

  std::string description = name + " - ";
  for (const FlagWord& f : kFlagWords) {
    if (!(flags & f.flag)) continue;
    delimit(description);
    description += f.word;
    // The JSON fields hang on the flag, not on the word, so the texts in the table can change
    // without affecting them.
    if (f.flag == IFF_UP) object["status"] = "Active";
    if (f.flag == IFF_RUNNING) {
      object["alias"] = "Ethernet";
      object["connection"] = "1";
      object["SSID"] = "Name:" + name;
    }
  }
  object["description"] = description;

  // Being up is not enough: an interface without IFF_RUNNING, such as one with no cable, is
  // rejected.
  if (!(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK) || (flags & IFF_POINTOPOINT)) {
    object.clear();
    return false;
  }
  return true;
}

int network::getIP4interfaces(Json::Value& value) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == -1) {
    wisplog::GetInstance()->LogFmt(
        LL_ERROR, kTag, "getIP4interfaces has failed while trying to obtain network information...  errno:%d",
        errno);
    return 0;
  }
  // Frees the whole list on leaving the function, also when building the JSON throws.
  std::unique_ptr<ifaddrs, IfaddrsFree> owner(list);
  int count = 0;
  for (const ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
    // An interface appears once per address and family, and a record may have no address at all,
    // so the pointer is tested before the family.
    if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET) continue;
    Json::Value object;
    if (addInterface(*p, object)) {
      // The "adapters" member is first touched here, which is why value stays unchanged when
      // nothing is usable.
      value["adapters"].append(object);
      ++count;
    }
  }
  return count;
}

bool network::isConnected(Json::Value& value) {
  if (getIP4interfaces(value) > 0) return true;
  wisplog::GetInstance()->Log(LL_INFO, kTag, "There are no active running interfaces to report.");
  return false;
}
