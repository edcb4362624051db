#include "client/resource_cache.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>

#include "cmdline/cmdline.h"
#include "common/paths.h"

namespace tess {

namespace {

constexpr std::string_view kIcons = "ICONS/";
constexpr std::string_view kRes = "RES/";
constexpr std::string_view kImages = "IMAGES/";

std::optional<uint32_t> Hex(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    v = v * 16u + static_cast<uint32_t>(d);
  }
  return v;
}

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
  if (name.size() != digits + ext.size() || name.substr(digits) != ext) return std::nullopt;
  return Hex(name.substr(0, digits));
}

bool WriteFile(const std::string& path, std::string_view data) {
  const std::string temp = path + ".part";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (std::fclose(f) != 0 || !ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t Get(std::string_view s, std::size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<std::size_t>(i)]);
  }
  return v;
}

}  // namespace

ResourceCache::ResourceCache(std::string dir) : dir_(WithSlash(dir)) {
  for (std::string_view sub : {kIcons, kRes, kImages}) CreatePath(dir_ + std::string(sub));
}

Inventory ResourceCache::Holdings() const {
  Inventory inv;
  for (const auto& n : Names(dir_ + std::string(kIcons))) {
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
  inv.images.erase(std::unique(inv.images.begin(), inv.images.end()), inv.images.end());
  return inv;
}

std::string ResourceCache::EncodeInventory(const Inventory& inv) {
  std::string out;
  for (uint16_t v : inv.icons) {
    if (v != 0) Put16(out, v);
  }
  Put16(out, 0);
  for (uint32_t v : inv.resources) {
    if (v != 0) Put32(out, v);
  }
  Put32(out, 0);
  for (uint32_t v : inv.images) {
    if (v != 0) Put32(out, v);
  }
  Put32(out, 0);
  return out;
}

std::optional<Inventory> ResourceCache::DecodeInventory(std::string_view data) {
  Inventory inv;
  std::size_t at = 0;
  for (;;) {
    if (at + 2 > data.size()) return std::nullopt;
    const auto v = static_cast<uint16_t>(Get(data, at, 2));
    at += 2;
    if (v == 0) break;
    inv.icons.push_back(v);
  }
  for (auto* list : {&inv.resources, &inv.images}) {
    for (;;) {
      if (at + 4 > data.size()) return std::nullopt;
      const uint32_t v = Get(data, at, 4);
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
    Put32(out, e.number);
    Put32(out, static_cast<uint32_t>(e.data.size()));
    out += e.data;
  }
  return out;
}

std::optional<std::vector<PacketEntry>> ResourceCache::DecodePacket(std::string_view data) {
  std::vector<PacketEntry> out;
  std::size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 9) return std::nullopt;
    PacketEntry e;
    e.kind = data[at];
    if (e.kind != 'R' && e.kind != 'I') return std::nullopt;
    e.number = Get(data, at + 1, 4);
    const uint32_t size = Get(data, at + 5, 4);
    at += 9;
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
    ok = (e.kind == 'I' ? StoreIcon(static_cast<uint16_t>(e.number), e.data)
                        : StoreResource(e.number, e.data)) &&
         ok;
  }
  return ok;
}

bool ResourceCache::StoreIcon(uint16_t number, std::string_view data) {
  return number != 0 && WriteFile(IconPath(number), data);
}

bool ResourceCache::StoreResource(uint32_t number, std::string_view data) {
  return number != 0 && WriteFile(ResourcePath(number), data);
}

bool ResourceCache::StoreImage(std::string_view name, std::string_view data) {
  const std::string path = SafeJoin(dir_ + std::string(kImages), name);
  if (path.empty() || !ImageNumber(String_Clean(name))) return false;
  return WriteFile(path, data);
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
  return Hex(name.substr(0, 8));
}

}  // namespace tess
