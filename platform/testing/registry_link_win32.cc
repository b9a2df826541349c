// Symbolic links made for tests (registry_link.h): a key created with
// REG_OPTION_CREATE_LINK whose value "SymbolicLinkValue" (REG_LINK) holds
// the target's full name in the registry's own namespace
// (\REGISTRY\Machine\...), which NtQueryKey gives for an open key.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/testing/registry_link.h"

namespace {

// NtQueryKey's KeyNameInformation: a ULONG length in bytes, then the name.
constexpr int kKeyNameInformation = 3;
constexpr ULONG kNameQuerySize = 4096;
constexpr char kLinkValueName[] = "SymbolicLinkValue";
constexpr LONG kStatusSuccess = 0;

using NtQueryKeyFunction = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);

// The registry's name of `key` in UTF-16, without a terminator.
long NativeName(HKEY key, std::vector<wchar_t>* name) {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  auto query = ntdll == nullptr
                   ? nullptr
                   : reinterpret_cast<NtQueryKeyFunction>(reinterpret_cast<void*>(
                         GetProcAddress(ntdll, "NtQueryKey")));
  if (query == nullptr) return kRegNotSupported;
  std::vector<unsigned char> buffer(kNameQuerySize);
  ULONG size = 0;
  if (query(key, kKeyNameInformation, buffer.data(), kNameQuerySize, &size) !=
      kStatusSuccess) {
    return kRegInvalidHandle;
  }
  ULONG bytes = 0;
  std::memcpy(&bytes, buffer.data(), sizeof bytes);
  if (bytes > kNameQuerySize - sizeof bytes) return kRegMoreData;
  name->resize(bytes / sizeof(wchar_t));
  std::memcpy(name->data(), buffer.data() + sizeof bytes, bytes);
  return kRegSuccess;
}

}  // namespace

long MakeRegistryLink(RegKey parent, const char* name, RegKey target,
                      std::string* targetName) {
  std::vector<wchar_t> native;
  long rc = NativeName(static_cast<HKEY>(target), &native);
  if (rc != kRegSuccess) return rc;
  HKEY link = nullptr;
  DWORD disposition = 0;
  rc = RegCreateKeyExA(static_cast<HKEY>(parent), name, 0, nullptr,
                       REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS | KEY_CREATE_LINK,
                       nullptr, &link, &disposition);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(link, kLinkValueName, 0, REG_LINK,
                      reinterpret_cast<const BYTE*>(native.data()),
                      static_cast<DWORD>(native.size() * sizeof(wchar_t)));
  RegCloseKey(link);
  if (rc != ERROR_SUCCESS || targetName == nullptr) return rc;
  const int length = static_cast<int>(native.size());
  const int needed = WideCharToMultiByte(CP_ACP, 0, native.data(), length,
                                         nullptr, 0, nullptr, nullptr);
  targetName->assign(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0) {
    WideCharToMultiByte(CP_ACP, 0, native.data(), length, &(*targetName)[0],
                        needed, nullptr, nullptr);
  }
  return kRegSuccess;
}
