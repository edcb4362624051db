/*
 * Keeps icons, resources and images as files in three folders, with the number of each read from
 * its file name. There is no index in memory: Holdings and ImagePath list the folders at each
 * call. Inventories and packets each have a byte form, and the encoder and decoder of a pair must
 * change together. StorePacket decodes a packet and passes its entries to StoreIcon and
 * StoreResource. The functions at the end work out a folder for such a cache.
 */
#include "client/resource_cache.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cmdline/cmdline.h"
#include "common/atomic_file.h"
#include "common/paths.h"
#include "platform/le.h"

namespace tess {

namespace {

constexpr std::string_view kIcons = "ICONS/";
constexpr std::string_view kRes = "RES/";
constexpr std::string_view kImages = "IMAGES/";

std::string HexName(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, static_cast<unsigned>(v));
  return buf;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  return out;
}

// "<hex digits><ext>" with exactly `digits` digits: the number, or nothing.
std::optional<uint32_t> Numbered(std::string_view name, std::size_t digits, std::string_view ext) {
  // The length is tested first, so both substr calls stay inside the name: with 4 digits and
  // ".ICO", "00FF.ICO" gives 255 and "FF.ICO" nothing.
  if (name.size() != digits + ext.size() || name.substr(digits) != ext) return std::nullopt;
  return ParseHex(name.substr(0, digits));
}

}  // namespace

ResourceCache::ResourceCache(std::string dir) : dir_(WithSlash(dir)) {
  for (std::string_view sub : {kIcons, kRes, kImages}) CreatePath(dir_ + std::string(sub));
}

Inventory ResourceCache::Holdings() const {
  Inventory inv;
  for (const auto& n : Names(dir_ + std::string(kIcons))) {
    // Zero ends a list in EncodeInventory, so it cannot stand for an icon held.
    if (auto v = Numbered(n, 4, ".ICO"); v && *v != 0)
      inv.icons.push_back(static_cast<uint16_t>(*v));
  }
  for (const auto& n : Names(dir_ + std::string(kRes))) {
    if (auto v = Numbered(n, 8, ".RES"); v && *v != 0) inv.resources.push_back(*v);
  }
  for (const auto& n : Names(dir_ + std::string(kImages))) {
    if (auto v = ImageNumber(n); v && *v != 0) inv.images.push_back(*v);
  }
  std::sort(inv.icons.begin(), inv.icons.end());
  std::sort(inv.resources.begin(), inv.resources.end());
  std::sort(inv.images.begin(), inv.images.end());
  // Two image files may share their first eight digits and so their number; unique drops only
  // neighbours, so the sort must come first.
  inv.images.erase(std::unique(inv.images.begin(), inv.images.end()), inv.images.end());
  return inv;
}

// Icons go as 16-bit and the other two lists as 32-bit little-endian numbers, each list closed by
// a zero. An empty inventory is 2 + 4 + 4 = 10 zero bytes.
std::string ResourceCache::EncodeInventory(const Inventory& inv) {
  std::string out;
  for (uint16_t v : inv.icons) {
    if (v != 0) AppendLe16(out, v);
  }
  AppendLe16(out, 0);
  for (uint32_t v : inv.resources) {
    if (v != 0) AppendLe32(out, v);
  }
  AppendLe32(out, 0);
  for (uint32_t v : inv.images) {
    if (v != 0) AppendLe32(out, v);
  }
  AppendLe32(out, 0);
  return out;
}

std::optional<Inventory> ResourceCache::DecodeInventory(std::string_view data) {
  Inventory inv;
  std::size_t at = 0;
  for (;;) {
    // Data that ends before a list's zero is refused whole; bytes after the third zero are not
    // looked at.
    if (at + 2 > data.size()) return std::nullopt;
    const auto v = GetLe16(data, at);
    at += 2;
    if (v == 0) break;
    inv.icons.push_back(v);
  }
  for (auto* list : {&inv.resources, &inv.images}) {
    for (;;) {
      if (at + 4 > data.size()) return std::nullopt;
      const uint32_t v = GetLe32(data, at);
      at += 4;
      if (v == 0) break;
      list->push_back(v);
    }
  }
  return inv;
}

std::string ResourceCache::EncodePacket(const std::vector<PacketEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += e.kind;
    AppendLe32(out, e.number);
    AppendLe32(out, static_cast<uint32_t>(e.data.size()));
    out += e.data;
  }
  return out;
}

std::optional<std::vector<PacketEntry>> ResourceCache::DecodePacket(std::string_view data) {
  std::vector<PacketEntry> out;
  std::size_t at = 0;
  while (at < data.size()) {
    // An entry's head is 9 bytes: kind, 4 of number, 4 of size. A first entry with 3 bytes of data
    // moves at from 0 to 9 to 12. Empty data gives an empty list, not a failure.
    if (data.size() - at < 9) return std::nullopt;
    PacketEntry e;
    e.kind = data[at];
    if (e.kind != 'R' && e.kind != 'I') return std::nullopt;
    e.number = GetLe32(data, at + 1);
    const uint32_t size = GetLe32(data, at + 5);
    at += 9;
    // Comparing with what is left avoids at + size, which could wrap where size_t has 32 bits.
    if (size > data.size() - at) return std::nullopt;
    e.data = std::string(data.substr(at, size));
    at += size;
    out.push_back(std::move(e));
  }
  return out;
}

bool ResourceCache::StorePacket(std::string_view packet) {
  const auto entries = DecodePacket(packet);
  if (!entries) return false;
  bool ok = true;
  for (const auto& e : *entries) {
    // The store call stands left of ok, so one failure does not keep the later entries from being
    // written.
    ok = (e.kind == 'I' ? StoreIcon(static_cast<uint16_t>(e.number), e.data)
                        : StoreResource(e.number, e.data)) &&
         ok;
  }
  return ok;
}

bool ResourceCache::StoreIcon(uint16_t number, std::string_view data) {
  return number != 0 && WriteFileAtomic(IconPath(number), data);
}

bool ResourceCache::StoreResource(uint32_t number, std::string_view data) {
  return number != 0 && WriteFileAtomic(ResourcePath(number), data);
}

bool ResourceCache::StoreImage(std::string_view name, std::string_view data) {
  const std::string path = SafeJoin(dir_ + std::string(kImages), name);
  // A name without eight leading hex digits is refused, since ImagePath and Holdings could not
  // find the file again.
  if (path.empty() || !ImageNumber(String_Clean(name))) return false;
  return WriteFileAtomic(path, data);
}

std::string ResourceCache::IconPath(uint16_t number) const {
  return dir_ + std::string(kIcons) + HexName(number, 4) + ".ICO";
}

std::string ResourceCache::ResourcePath(uint32_t number) const {
  return dir_ + std::string(kRes) + HexName(number, 8) + ".RES";
}

std::string ResourceCache::ImagePath(uint32_t number) const {
  const std::string dir = dir_ + std::string(kImages);
  for (const auto& n : Names(dir)) {
    if (ImageNumber(n) == number) return dir + n;
  }
  return {};
}

std::optional<uint32_t> ResourceCache::ImageNumber(std::string_view name) {
  if (name.size() < 8) return std::nullopt;
  return ParseHex(name.substr(0, 8));
}

// Trailing slashes go first, then characters outside the kept set become "_": "host:23/" gives
// "host_23".
std::string CacheFolderName(std::string_view line) {
  while (line.size() > 1 && line.back() == '/') line.remove_suffix(1);
  std::string name;
  for (const char c : line) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-';
    name.push_back(keep ? c : '_');
  }
  if (name.empty() || name.front() == '.') name.insert(name.begin(), '_');  // never "." or ".."
  constexpr std::size_t kMaxName = 120;  // well inside a file system's 255 bytes
  if (name.size() > kMaxName) {
    uint32_t hash = 2166136261u;  // FNV-1a of the whole line
    for (const char c : line) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    // 111 characters, "_" and 8 hash digits make 120 again; the hash tells apart long lines that
    // begin alike, barring a collision.
    name = name.substr(0, kMaxName - 9) + "_" + HexName(hash, 8);
  }
  return name;
}

std::string DefaultCacheDir(std::string_view line, const char* xdg_cache_home, const char* home) {
  std::string base;
  // Only an absolute path is taken; null, empty or relative values fall through to home and then
  // to a folder under /tmp named by user id.
  if (xdg_cache_home && xdg_cache_home[0] == '/') {
    base = xdg_cache_home;
  } else if (home && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    base = "/tmp/tessaline-cache-" + std::to_string(::getuid());
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/tessaline/" + CacheFolderName(line);
}

}  // namespace tess
