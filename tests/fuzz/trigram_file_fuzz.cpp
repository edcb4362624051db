// Fuzz target: damaged side files (<AREA>.TRI) for the trigram reader. The first input byte
// chooses how the rest is used: as the file itself; as the file with its magic, version and
// checksum made right (so the checks behind the checksum are reached); or as byte changes to a
// good file of a small area, with or without the checksum made right. The reader must refuse
// or read the result without crashing or reading outside it: attach, the agreement check,
// every entry's postings, some keys' candidates, and an extension built on what it accepted.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bases/trigram_index.h"
#include "platform/le.h"

namespace {

// A small area: .IDX records pointing at one-block texts.
struct Area {
  std::string idx, txt;
  Area() {
    const char* texts[] = {"the walrus said", "nothing much here", "WALRUS again", ""};
    for (uint32_t i = 0; i < 4; ++i) {
      uint8_t rec[32] = {};
      tess::PutLe32(rec, 100 + i);
      tess::PutLe32(rec + 24, i);
      idx.append(reinterpret_cast<const char*>(rec), sizeof rec);
      uint8_t block[207] = {};
      tess::PutLe32(block, 100 + i);
      block[4] = static_cast<uint8_t>(std::strlen(texts[i]));
      block[5] = 1;
      std::memcpy(block + 6, texts[i], std::strlen(texts[i]));
      txt.append(reinterpret_cast<const char*>(block), sizeof block);
    }
  }
};

tess::TrigramSource SourceOf(const Area& area, uint32_t handle, uint64_t idx_ino,
                             uint64_t txt_ino) {
  tess::TrigramSource src;
  src.handle = handle;
  src.idx_ino = idx_ino;
  src.txt_ino = txt_ino;
  src.idx = reinterpret_cast<const uint8_t*>(area.idx.data());
  src.idx_size = area.idx.size();
  src.txt = reinterpret_cast<const uint8_t*>(area.txt.data());
  src.txt_size = area.txt.size();
  return src;
}

uint64_t Get64(const uint8_t* p) {
  return uint64_t{tess::GetLe32(p)} | (uint64_t{tess::GetLe32(p + 4)} << 32);
}

// Makes the header's checksum right for the directory and unsure list it names, when they lie
// inside the file.
void FixChecksum(std::vector<uint8_t>& b) {
  if (b.size() < tess::kTrigramHeaderSize) return;
  const uint64_t dir = Get64(b.data() + 72), n = tess::GetLe32(b.data() + 64);
  const uint64_t uns = Get64(b.data() + 96), un = tess::GetLe32(b.data() + 68);
  if (dir > b.size() || n * tess::kTrigramEntrySize > b.size() - dir || uns > b.size() ||
      un * 4 > b.size() - uns) {
    return;
  }
  tess::PutLe32(b.data() + 112, 0);
  uint32_t sum = tess::SideChecksum(b.data(), tess::kTrigramHeaderSize);
  sum = tess::SideChecksum(b.data() + dir, n * tess::kTrigramEntrySize, sum);
  sum = tess::SideChecksum(b.data() + uns, un * 4, sum);
  tess::PutLe32(b.data() + 112, sum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const Area area;
  static const std::string good = [] {
    std::string out;
    tess::BuildTrigramFile(SourceOf(area, 7, 11, 13), nullptr, [&](std::string_view b) {
      out += b;
      return true;
    });
    return out;
  }();
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 4;
  ++data;
  --size;
  // Exactly the file's bytes in their own allocation, so a read past the end is caught.
  std::vector<uint8_t> bytes;
  if (mode < 2) {
    bytes.assign(data, data + size);
    if (mode == 1 && bytes.size() >= tess::kTrigramHeaderSize) {
      std::memcpy(bytes.data(), good.data(), 12);  // magic and version
      // The file size the header states, so that the checks behind it are reached.
      tess::PutLe32(bytes.data() + 104, static_cast<uint32_t>(bytes.size()));
      tess::PutLe32(bytes.data() + 108, 0);
      FixChecksum(bytes);
    }
  } else {
    bytes.assign(good.begin(), good.end());
    for (std::size_t i = 0; i + 3 <= size; i += 3) {
      const std::size_t at = (std::size_t{data[i]} << 8 | data[i + 1]) % bytes.size();
      bytes[at] ^= data[i + 2];
    }
    if (size % 3 == 1) bytes.resize(bytes.size() - data[size - 1] % bytes.size());
    if (mode == 3) FixChecksum(bytes);
  }
  tess::TrigramReader reader;
  if (!reader.Attach(bytes.data(), bytes.size())) return 0;

  tess::TrigramExpect e;
  e.handle = reader.Header().handle;
  e.idx_ino = reader.Header().idx_ino;
  e.txt_ino = reader.Header().txt_ino;
  e.idx = reinterpret_cast<const uint8_t*>(area.idx.data());
  e.idx_size = area.idx.size();
  e.txt_size = area.txt.size();
  const bool agrees = reader.Agrees(e);

  std::vector<uint32_t> out;
  for (std::size_t i = 0; i < reader.Entries() && i < 4096; ++i) {
    out.clear();
    (void)reader.Postings(reader.EntryAt(i).code, out);
  }
  for (const char* key : {"WALRUS", "THE", "ZZZ"}) {
    for (uint32_t code : tess::KeyTrigrams(key)) {
      out.clear();
      (void)reader.Count(code);
      (void)reader.Postings(code, out);
    }
  }
  if (agrees) {
    const tess::TrigramSource src = SourceOf(area, e.handle, e.idx_ino, e.txt_ino);
    std::string built;
    if (tess::BuildTrigramFile(src, &reader, [&](std::string_view b) {
          built += b;
          return true;
        })) {
      tess::TrigramReader again;
      (void)again.Attach(reinterpret_cast<const uint8_t*>(built.data()), built.size());
    }
  }
  return 0;
}
