// Live TCP/IP settings of a POSIX machine: gethostname(), resolv.conf and
// getifaddrs().
#include "platform/netinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char kResolvConfPath[] = "/etc/resolv.conf";
// Longest host name gethostname() gives (HOST_NAME_MAX is 64 on Linux; leave
// room for systems that allow more).
constexpr size_t kHostNameBufferSize = 256;
// resolv.conf is a few lines; anything beyond this is not read.
constexpr size_t kResolvConfMaxBytes = 64 * 1024;

// The carriage return counts as blank so that a line ending in CRLF, such as "domain
// corp.test\r\n", yields "corp.test" without a stray last character.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A file that cannot be opened gives an empty text, which ResolvConfDomain() turns into an empty
// domain. The limit is tested before each block, so the last block may run past it; the final
// resize cuts that excess.
std::string ReadSmallFile(const char* path, size_t limit) {
  std::string text;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return text;
  char buf[4096];
  size_t n;
  while (text.size() < limit && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
  }
  std::fclose(f);
  if (text.size() > limit) text.resize(limit);
  return text;
}

}  // namespace

void SplitHostName(const std::string& full, std::string* host,
                   std::string* domain) {
  size_t dot = full.find('.');
  if (dot == std::string::npos) {
    *host = full;
    domain->clear();
  } else {
    *host = full.substr(0, dot);
    *domain = full.substr(dot + 1);
  }
}

// Each matching line overwrites the result, so the last one wins: "domain corp.test" followed by
// "search a.test b.test" gives "a.test".
std::string ResolvConfDomain(const std::string& text) {
  std::string domain;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    size_t p = pos;
    // Moves on before any `continue` below, so a skipped line cannot stall the loop. Without a
    // final newline, `end` is the text's size and `pos` passes it, ending the loop.
    pos = end + 1;
    while (p < end && IsBlank(text[p])) ++p;
    size_t wordStart = p;
    while (p < end && !IsBlank(text[p])) ++p;
    std::string keyword = text.substr(wordStart, p - wordStart);
    // Comment lines drop out here too: their first word is "#" or starts with ";", so it equals
    // neither keyword.
    if (keyword != "domain" && keyword != "search") continue;
    while (p < end && IsBlank(text[p])) ++p;
    size_t argStart = p;
    while (p < end && !IsBlank(text[p]) && text[p] != '#' && text[p] != ';') {
      ++p;
    }
    std::string arg = text.substr(argStart, p - argStart);
    // A line without an argument is ignored, as the resolver does.
    if (arg.empty()) continue;
    while (!arg.empty() && arg.back() == '.') arg.pop_back();
    // An argument of dots alone has become empty by now and still replaces an earlier domain.
    domain = arg;
  }
  return domain;
}

NetInfo ReadNetInfo() {
  NetInfo info;
  char name[kHostNameBufferSize];
  if (gethostname(name, sizeof name) == 0) {
    // POSIX leaves it open whether a truncated name is terminated, so the last byte is set by
    // hand.
    name[sizeof name - 1] = '\0';
    SplitHostName(name, &info.hostName, &info.domain);
  }
  // Reached with an empty domain for a name without a dot, and also for one like "web1." with
  // nothing after it.
  if (info.domain.empty()) {
    info.domain =
        ResolvConfDomain(ReadSmallFile(kResolvConfPath, kResolvConfMaxBytes));
  }

  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      // getifaddrs() may list an interface without an address; its null pointer must be skipped
      // before the family is read.
      if (a->ifa_name == nullptr || a->ifa_addr == nullptr) continue;
      if (a->ifa_addr->sa_family != AF_INET) continue;
      // A backslash would split the registry key name.
      if (std::strchr(a->ifa_name, '\\') != nullptr) continue;
      char text[INET_ADDRSTRLEN];
      const struct sockaddr_in* sin =
          reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr);
      if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr) {
        continue;
      }
      // The system lists one entry per address, so an interface with two IPv4 addresses comes up
      // twice and is merged by name. The pointer is looked up anew on each pass because
      // push_back() may move the elements.
      NetInterface* entry = nullptr;
      for (NetInterface& i : info.interfaces) {
        if (i.name == a->ifa_name) entry = &i;
      }
      if (entry == nullptr) {
        info.interfaces.push_back(NetInterface{a->ifa_name, {}});
        entry = &info.interfaces.back();
      }
      entry->ipv4.push_back(text);
    }
    freeifaddrs(list);
  }
  return info;
}
