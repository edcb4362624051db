// ResourceCache: the client's own store of what session initialisation sends it, kept in a cache
// directory so that the next call asks only for what is new.
//
// Three kinds of item, each by number, as the host's resource list names them:
//   icons      ICONS/XXXX.ICO        (16-bit numbers)
//   resources  RES/XXXXXXXX.RES      (32-bit numbers; number 1 is the menu index)
//   images     IMAGES/<name>         (the name begins with the image's number in 8 hex digits)
// Number 0 cannot be held: it ends each list of the inventory.
//
// The inventory the client sends with "RESLIST" is binary, little-endian: the 16-bit icon
// numbers ended by 0, the 32-bit resource numbers ended by 0, the 32-bit image numbers ended
// by 0. A resource packet is a run of entries: kind "R" or "I", the 32-bit number, the 32-bit
// size, then that many bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

struct Inventory {
  std::vector<uint16_t> icons;
  std::vector<uint32_t> resources;
  std::vector<uint32_t> images;
};

// One entry of a resource packet.
struct PacketEntry {
  char kind = 'R';  // 'R' resource, 'I' icon
  uint32_t number = 0;
  std::string data;
};

class ResourceCache {
 public:
  // The directory (and its three folders) is created when missing.
  explicit ResourceCache(std::string dir);

  const std::string& Dir() const { return dir_; }
  // What the cache holds, each list in ascending order.
  Inventory Holdings() const;

  static std::string EncodeInventory(const Inventory& inv);
  // Nothing when a list is not ended by 0 within the data.
  static std::optional<Inventory> DecodeInventory(std::string_view data);
  static std::string EncodePacket(const std::vector<PacketEntry>& entries);
  // Nothing when an entry has an unknown kind or runs past the end.
  static std::optional<std::vector<PacketEntry>> DecodePacket(std::string_view data);

  // Stores every entry of a resource packet; false (nothing stored) when it is malformed.
  bool StorePacket(std::string_view packet);
  bool StoreIcon(uint16_t number, std::string_view data);
  bool StoreResource(uint32_t number, std::string_view data);
  // The name must be a plain file name beginning with 8 hexadecimal digits.
  bool StoreImage(std::string_view name, std::string_view data);

  std::string IconPath(uint16_t number) const;
  std::string ResourcePath(uint32_t number) const;
  // The stored image with that number, or "".
  std::string ImagePath(uint32_t number) const;

  // The number an image name begins with (8 hexadecimal digits), or nothing.
  static std::optional<uint32_t> ImageNumber(std::string_view name);

 private:
  std::string dir_;
};

// The cache of the system a line calls when no --cache is given: a folder of its own under the
// user's cache directory, since every host numbers its own resources (its menu index is always
// resource 1). That is xdg_cache_home + "/tessaline/<line>" when xdg_cache_home is an absolute
// path, else home + "/.cache/tessaline/<line>", else a folder under /tmp; the line made one safe
// folder name (CacheFolderName). Either directory may be null or empty.
std::string DefaultCacheDir(std::string_view line, const char* xdg_cache_home, const char* home);
// The line as one folder name: letters, digits, "." and "-" kept, every other byte "_", a
// trailing "/" of a spool directory dropped ("tcp:127.0.0.1:2323" gives "tcp_127.0.0.1_2323").
// A very long line is cut and ended by a hash of the whole, so names stay apart.
std::string CacheFolderName(std::string_view line);

}  // namespace tess
