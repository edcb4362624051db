/*
 * Implements the file-level helpers under the message and file bases: name hashes, record counts,
 * text chains, history files, directory mapping and area lists. Files are found in any letter case
 * through AreaFilePath before a new name is made up. Texts are cut into fixed-size blocks by
 * EncodeTextBlocks, and ReadTextChain and SearchTextChain follow them by owner id and last-block
 * flag. The helpers take no locks themselves, so callers that append must already hold the area's
 * lock.
 */
#include "bases/area_store.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cmdline/cmdline.h"
#include "common/crc.h"
#include "common/text.h"
#include "common/user_record.h"

namespace tess {

uint32_t UserNameCRC(std::string_view name) { return static_cast<uint32_t>(GetNameCRC(name)); }

uint32_t IndexNameCRC(std::string_view name) {
  return StringCRC(String_Clean(String_UpCase(name)));
}

std::string AreaFilePath(const std::string& dir, const std::string& name) {
  std::string path = FindExisting(dir, name);
  return path.empty() ? CreateName(dir, name) : path;
}

std::unique_ptr<SharedFile> OpenAreaFile(const std::string& dir, const std::string& name,
                                         bool create, SharedFile::Status* status) {
  const std::string path = AreaFilePath(dir, name);
  if (path.empty()) {
    // Reported as an error, so a caller that asked for the status can tell it from a file that is
    // merely absent.
    if (status) *status = SharedFile::Status::kError;
    return nullptr;
  }
  return SharedFile::Open(path, create, status);
}

int32_t RecordCount(const SharedFile& f, std::size_t record_size) {
  const int64_t size = f.Size();
  if (size <= 0) return 0;
  return static_cast<int32_t>(
      std::min<int64_t>(size / static_cast<int64_t>(record_size), INT32_MAX));
}

std::string EncodeTextBlocks(uint32_t id, std::string_view text, std::size_t capacity) {
  // The extra block means even an empty text has one block to carry the id and the last flag. With
  // a capacity of 200, 450 bytes give blocks of 200, 200 and 50, and exactly 400 bytes give 200,
  // 200 and 0. The capacity must be above zero, fit TXT_DATA and not exceed 255, because TXT_LEN
  // is one byte.
  const std::size_t blocks = text.size() / capacity + 1;
  std::string out(blocks * BASETXT::kSize, '\0');
  for (std::size_t b = 0; b < blocks; ++b) {
    BASETXT t;
    t.MSG_ID = id;
    const std::string_view part = text.substr(std::min(text.size(), b * capacity), capacity);
    t.TXT_LEN = static_cast<uint8_t>(part.size());
    t.TXT_Last = b + 1 == blocks ? 1 : 0;
    std::memcpy(t.TXT_DATA.data(), part.data(), part.size());
    Encode(t, reinterpret_cast<uint8_t*>(out.data()) + b * BASETXT::kSize);
  }
  return out;
}

std::string ReadTextChain(const SharedFile* txt, int64_t loc, uint32_t* owner) {
  std::string out;
  if (owner) *owner = 0;
  if (txt == nullptr || loc < 0) return out;
  // RecordCount never exceeds INT32_MAX, so the narrowing of n in the loop loses nothing.
  const int64_t count = RecordCount(*txt, BASETXT::kSize);
  // Read a run of blocks at a time; most texts are a few blocks long.
  constexpr int32_t kRun = 8;
  uint32_t id = 0;
  for (int64_t n = loc; n < count;) {
    const auto run = ReadRecords<BASETXT>(*txt, static_cast<int32_t>(n), kRun);
    // ReadRecords shortens a run at the end of the file, so an empty run for n below count means a
    // failed read or a file that has shrunk; the text gathered so far is returned.
    if (run.empty()) break;
    for (const BASETXT& block : run) {
      if (n == loc) {
        id = block.MSG_ID;
        if (owner) *owner = id;
      } else if (block.MSG_ID != id) {
        return out;
      }
      out.append(block.Text());
      ++n;
      if (block.TXT_Last == 1) return out;
    }
  }
  return out;
}

bool SearchTextChain(const SharedFile* txt, int64_t loc, std::string_view key_text) {
  const std::string key = String_UpCase(String_Clean(key_text));
  if (key.empty() || txt == nullptr || loc < 0) return false;
  const int64_t count = RecordCount(*txt, BASETXT::kSize);
  std::string tail;
  uint32_t id = 0;
  constexpr int32_t kRun = 4;
  for (int64_t n = loc; n < count;) {
    const auto run = ReadRecords<BASETXT>(*txt, static_cast<int32_t>(n), kRun);
    if (run.empty()) break;
    for (const BASETXT& block : run) {
      if (n == loc) {
        id = block.MSG_ID;
      } else if (block.MSG_ID != id) {
        return false;
      }
      std::string buffer = tail + String_UpCase(block.Text());
      if (buffer.find(key) != std::string::npos) return true;
      // One character less than the key, so the carried tail can never hold a whole match by
      // itself. For the key HELLO, 4 characters are kept: a block ending in XHEL leaves that as
      // the tail, and a next block starting with LO gives XHELLO, which matches. Blocks shorter
      // than that simply accumulate in the tail.
      const std::size_t keep = key.size() - 1;
      tail = buffer.size() > keep ? buffer.substr(buffer.size() - keep) : buffer;
      ++n;
      if (block.TXT_Last == 1) return false;
    }
  }
  return false;
}

std::vector<BASEHIS> LoadHistoryFile(const std::string& dir, const std::string& name) {
  SharedFile::Status st;
  auto f = OpenAreaFile(dir, name, false, &st);
  if (!f) return {};
  // A missing file, an empty one and a failed read all come back as an empty list.
  return ReadRecords<BASEHIS>(*f, 0, RecordCount(*f, BASEHIS::kSize));
}

bool AppendHistoryFile(const std::string& dir, const std::string& name, const BASEHIS& rec,
                       int64_t* record) {
  SharedFile::Status st;
  auto f = OpenAreaFile(dir, name, true, &st);
  if (!f) return false;
  uint8_t buf[BASEHIS::kSize];
  Encode(rec, buf);
  const int64_t n = f->AppendRecord(buf, BASEHIS::kSize);
  // On a failed append the caller gets the negative number too, so the return value must be
  // checked before the record number is used.
  if (record) *record = n;
  return n >= 0;
}

namespace {

std::string ResolveAreaDirectory(std::string_view value, const BaseEnv& env) {
  // An empty value stands for the home directory itself, whereas a value that ToLinuxPath cannot
  // map yields an empty string.
  if (value.empty()) return WithSlash(ResolveCase(WithSlash(env.home)));
  const std::string path = ToLinuxPath(value, env.drives, env.home);
  if (path.empty()) return {};
  return WithSlash(ResolveCase(WithSlash(path)));
}

}  // namespace

std::string AreaDirectory(std::string_view value, const BaseEnv& env) {
  if (!env.cache) return ResolveAreaDirectory(value, env);
  // The home is part of the key: the same value means another place under another home.
  return env.cache->Directory(env.home + '\0' + std::string(value),
                              [&] { return ResolveAreaDirectory(value, env); });
}

std::vector<std::string> ReadListFile(const std::string& dir, const std::string& name) {
  std::vector<std::string> lines;
  const std::string path = FindExisting(dir, name);
  if (path.empty()) return lines;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line feed still counts. start then moves past the end and stops the
    // loop; text that ends in a line feed adds no empty line after it.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::vector<AreaListEntry> ReadAreaList(const BaseEnv& env, const std::string& list,
                                        bool has_file_path) {
  constexpr std::size_t kFieldWidth = 64;  // stored and displayed paths and names
  std::vector<AreaListEntry> areas;
  for (std::string line : ReadListFile(env.index_dir, list)) {
    line = String_Clean(line);
    if (line.empty()) continue;
    AreaListEntry area;
    area.handle = static_cast<uint32_t>(Hex2Long(RipString(line)));
    // RipString takes a field off the front of line, so the order of these calls is the column
    // order. Message lists have no such column, and reading it there would swallow the base path.
    if (has_file_path) area.file_path = Cut(RipString(line), kFieldWidth);
    area.base_path = Cut(RipString(line), kFieldWidth);
    area.name = Cut(String_Clean(line), kFieldWidth);
    std::string name, dir;
    SplitFileName(area.base_path, name, dir);
    if (IndexNameCRC(name) != area.handle && env.console) {
      env.console->Line(list + ": handle " + Long2Hex(area.handle) + " is not the CRC of " + name);
    }
    areas.push_back(std::move(area));
  }
  return areas;
}

bool ParseAreaHandle(std::string_view text, uint32_t& handle) {
  const std::string s = String_Clean(text);
  // The length is tested first, so 1A2B is refused while 00001A2B gives 6699. On failure handle
  // keeps its former value.
  const auto value = s.size() == 8 ? ParseHex(s) : std::nullopt;
  if (value) handle = *value;
  return value.has_value();
}

RamFileObj* OpenUniqueRamFile(RamFileTable& files, std::string_view prefix, std::size_t size) {
  // The size is capped before it is narrowed to 32 bits. The first size passed on is at least 128,
  // the last is the capped size itself: 50 gives 128 and 50, 5000 gives 5000 for both.
  const auto n = static_cast<int32_t>(std::min<std::size_t>(size, INT32_MAX - 4096));
  return files.RamOpenFile(files.UniqueRamName(prefix), std::max<int32_t>(n, 128), 1, n);
}

}  // namespace tess
