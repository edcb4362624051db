// The host and the tools without a window link no Qt: their dynamic sections name no Qt library.
// The ELF file is read here directly (program headers, the dynamic segment and its string table),
// so the check needs no tool and sees exactly what the loader sees.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

template <typename T>
bool ReadAt(const std::string& file, uint64_t at, T* out) {
  if (at > file.size() || file.size() - at < sizeof(T)) return false;
  std::memcpy(out, file.data() + at, sizeof(T));
  return true;
}

// The DT_NEEDED names of a 64-bit ELF file; `error` says why there are none.
std::vector<std::string> NeededLibraries(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr eh{};
  if (!ReadAt(file, 0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64) {
    *error = "not a 64-bit ELF file";
    return {};
  }
  std::vector<Elf64_Phdr> segments;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph{};
    if (!ReadAt(file, eh.e_phoff + uint64_t{i} * eh.e_phentsize, &ph)) break;
    segments.push_back(ph);
  }
  // Addresses in the dynamic section are virtual: the load segments map them to the file.
  auto file_offset = [&](uint64_t vaddr) -> uint64_t {
    for (const Elf64_Phdr& ph : segments) {
      if (ph.p_type == PT_LOAD && vaddr >= ph.p_vaddr && vaddr < ph.p_vaddr + ph.p_filesz)
        return vaddr - ph.p_vaddr + ph.p_offset;
    }
    return UINT64_MAX;
  };
  std::vector<uint64_t> needed;
  uint64_t strtab = UINT64_MAX;
  bool dynamic = false;
  for (const Elf64_Phdr& ph : segments) {
    if (ph.p_type != PT_DYNAMIC) continue;
    dynamic = true;
    for (uint64_t at = ph.p_offset; at + sizeof(Elf64_Dyn) <= ph.p_offset + ph.p_filesz;
         at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d{};
      if (!ReadAt(file, at, &d) || d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_NEEDED) needed.push_back(d.d_un.d_val);
      if (d.d_tag == DT_STRTAB) strtab = file_offset(d.d_un.d_ptr);
    }
  }
  if (!dynamic || strtab == UINT64_MAX || strtab >= file.size()) {
    *error = "no dynamic section with a string table";
    return {};
  }
  std::vector<std::string> names;
  for (uint64_t off : needed) {
    if (strtab + off >= file.size()) continue;
    names.emplace_back(file.c_str() + strtab + off);
  }
  return names;
}

TEST(NoQtInTheHost, NoProgramWithoutAWindowNeedsQt) {
  const char* programs[] = {VELOR_EXE, VLMAN_EXE, VLCOMP_EXE, VLUSER_EXE, VLBASE_EXE, VLCLIENT_EXE};
  for (const char* program : programs) {
    std::string error;
    const std::vector<std::string> needed = NeededLibraries(program, &error);
    ASSERT_FALSE(needed.empty()) << program << ": " << error;
    bool has_libc = false;
    for (const std::string& lib : needed) {
      EXPECT_EQ(lib.find("Qt"), std::string::npos) << program << " needs " << lib;
      has_libc = has_libc || lib.rfind("libc.so", 0) == 0;
    }
    // The reader found the real list, not some stray string.
    EXPECT_TRUE(has_libc) << program;
  }
}

}  // namespace
