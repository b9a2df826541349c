// The machine's own TCP/IP settings, as the machine's registry shows them
// below SYSTEM\CurrentControlSet\Services\Tcpip when the store itself holds
// no such key (registry_network.h; docs/store_format.md, "Live network
// settings").
//
// Only that overlay uses this; the rest of the program reads the settings
// through the registry, as it does on Windows.
#ifndef DOVRELIN_PLATFORM_NETINFO_H_
#define DOVRELIN_PLATFORM_NETINFO_H_

#include <string>
#include <vector>

// One network interface and its IPv4 addresses in dotted form, in the order
// the system lists them.
struct NetInterface {
  std::string name;
  std::vector<std::string> ipv4;
};

struct NetInfo {
  std::string hostName;  // the host name up to its first dot
  std::string domain;    // the DNS domain, or empty
  std::vector<NetInterface> interfaces;  // those with at least one address
};

// Reads the live settings: the host name from gethostname(), the domain
// from the rest of that name after its first dot or else from
// /etc/resolv.conf, the interfaces from getifaddrs() (loopback included).
// Never fails: what cannot be read stays empty.
NetInfo ReadNetInfo();

// Splits a full host name at its first dot: "web1.corp.test" gives "web1"
// and "corp.test"; a name without a dot gives an empty domain.
void SplitHostName(const std::string& full, std::string* host,
                   std::string* domain);

// The domain a resolver configuration (the text of resolv.conf) names: the
// argument of its "domain" line or the first entry of its "search" line,
// whichever comes last (as the resolver itself decides); a trailing dot is
// dropped. Empty when there is neither.
std::string ResolvConfDomain(const std::string& text);

#endif  // DOVRELIN_PLATFORM_NETINFO_H_
