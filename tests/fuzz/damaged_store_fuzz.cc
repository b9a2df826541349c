// Fuzz target: opening a damaged registry store. A sound store is made once
// (a few keys and values of every type); each input damages a copy of its
// file and the copy is then opened, walked, read and written through the
// registry seam. Every answer is allowed (a damaged store may refuse or
// report anything) but a crash, a memory fault or a hang.
//
// Input: one byte of flags (bit 0: cut the file), when cut two bytes of the
// new length in units of 8 bytes, then patches: three bytes of offset (taken
// modulo the file's size), one byte of length (at most kMaxPatch) and that
// many bytes written there.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/registry.h"
#include "platform/registry_sqlite.h"

namespace {

constexpr size_t kMaxPatch = 64;
// The walk's bounds: a damaged store may hold a cycle or a very deep tree.
constexpr int kMaxDepth = 12;
constexpr int kMaxKeys = 2000;
constexpr uint32_t kNameSize = 512;
constexpr uint32_t kDataSize = 4096;

std::string g_dir;
std::string g_path;
std::string g_image;  // the sound store's file

void RemoveStore() {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    unlink((g_path + suffix).c_str());
  }
}

void RemoveAll() {
  RemoveStore();
  rmdir(g_dir.c_str());
}

void MakeSoundStore() {
  std::unique_ptr<Registry> store = OpenSqliteRegistry(g_path.c_str());
  const char* paths[] = {
      "Software\\Orvane\\Kestrix\\Global",
      "Software\\Orvane\\Kestrix\\Domains\\sales\\Users\\john",
      "Software\\Orvane\\Kestrix\\Domains\\sales\\Users\\mary",
      "Software\\Orvane\\Vessa\\Domains\\mail"};
  uint32_t number = 0x100;
  for (const char* path : paths) {
    RegKey key = nullptr;
    if (store->CreateKey(store->Root(), path, &key, nullptr) != kRegSuccess) {
      std::abort();
    }
    store->SetValue(key, "FullName", kRegSz, "A Name", 7);
    store->SetValue(key, "FtpFlags", kRegDword, &number, sizeof number);
    store->SetValue(key, "", kRegBinary, path, std::strlen(path));
    std::string big(3000, 'x');
    store->SetValue(key, "Big", kRegMultiSz, big.c_str(),
                    static_cast<uint32_t>(big.size() + 1));
    store->CloseKey(key);
    ++number;
  }
  store.reset();
  std::ifstream in(g_path, std::ios::binary);
  g_image.assign(std::istreambuf_iterator<char>(in),
                 std::istreambuf_iterator<char>());
  if (g_image.empty()) std::abort();
  RemoveStore();
}

void Walk(Registry& store, RegKey key, int depth, int* keys) {
  char name[kNameSize];
  static char data[kDataSize];
  for (uint32_t i = 0;; ++i) {
    uint32_t nameSize = sizeof name;
    uint32_t type = 0;
    uint32_t dataSize = sizeof data;
    if (store.EnumValue(key, i, name, &nameSize, &type, data, &dataSize) !=
        kRegSuccess) {
      break;
    }
    dataSize = sizeof data;
    store.QueryValue(key, name, &type, data, &dataSize);
  }
  if (depth >= kMaxDepth) return;
  for (uint32_t i = 0; *keys < kMaxKeys; ++i) {
    if (store.EnumKey(key, i, name, sizeof name) != kRegSuccess) break;
    ++*keys;
    RegKey child = nullptr;
    if (store.OpenKey(key, name, RegAccess::kRead, &child) == kRegSuccess) {
      Walk(store, child, depth + 1, keys);
      store.CloseKey(child);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/dovrelin-store-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  g_dir = pattern;
  g_path = g_dir + "/registry.db";
  std::atexit(RemoveAll);
  MakeSoundStore();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string image = g_image;
  size_t at = 1;
  if ((data[0] & 1) != 0 && size >= 3) {
    const size_t length = (static_cast<size_t>(data[1]) << 8 | data[2]) * 8;
    image.resize(length % (image.size() + 1));
    at = 3;
  }
  while (at + 4 <= size && !image.empty()) {
    size_t offset = (static_cast<size_t>(data[at]) << 16 |
                     static_cast<size_t>(data[at + 1]) << 8 | data[at + 2]) %
                    image.size();
    size_t length = data[at + 3] % (kMaxPatch + 1);
    at += 4;
    for (size_t i = 0; i < length && at < size && offset < image.size();
         ++i, ++at, ++offset) {
      image[offset] = static_cast<char>(data[at]);
    }
  }
  RemoveStore();
  {
    std::FILE* file = std::fopen(g_path.c_str(), "wb");
    if (file == nullptr) std::abort();
    std::fwrite(image.data(), 1, image.size(), file);
    std::fclose(file);
    chmod(g_path.c_str(), 0600);
  }

  std::unique_ptr<Registry> store = OpenSqliteRegistry(g_path.c_str());
  int keys = 0;
  Walk(*store, store->Root(), 0, &keys);
  RegKey key = nullptr;
  if (store->CreateKey(store->Root(), "Software\\Orvane\\Kestrix\\New\\Key",
                       &key, nullptr) == kRegSuccess) {
    const uint32_t value = 7;
    store->SetValue(key, "FtpMaxFiles", kRegDword, &value, sizeof value);
    store->CloseKey(key);
  }
  store->LastFailure();
  return 0;
}
