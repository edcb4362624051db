/*
 * Builds what the user-base tests run on: bytes parsed from a hex listing, user files laid down
 * record by record, and names whose hash is chosen in advance. The WriteBase for users encodes
 * them and hands them to the raw one, which does the writing. ForgeName varies the prefix, lets
 * Suffix solve for the last four bytes, and accepts a name only once GetNameCRC itself agrees.
 */
#include "tests/accounts/user_fixture.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/crc.h"

namespace tess::test {

HexFixture LoadHexFixture(const std::string& file_name) {
  HexFixture out;
  std::ifstream in(std::string(TL_ACCOUNTS_DATA) + file_name);
  if (!in) {
    out.error = "cannot open " + file_name;
    return out;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    unsigned offset = 0;
    std::string field;
    words >> offset >> field;
    // Each line's decimal offset must equal the bytes gathered so far, so a miscounted line shows
    // up at the next one: 34 bytes before a line marked 35 stop the load.
    if (offset != out.bytes.size()) {
      out.error = field + " stands at " + std::to_string(out.bytes.size()) + ", not " +
                  std::to_string(offset);
      return out;
    }
    out.fields.emplace_back(static_cast<uint16_t>(offset), field);
    std::string token;
    while (words >> token) {
      // A token is one hex byte with an optional decimal repeat: "00*35" gives 35 zero bytes, "1F"
      // a single one.
      const std::size_t star = token.find('*');
      const auto byte = static_cast<uint8_t>(std::stoul(token.substr(0, star), nullptr, 16));
      const std::size_t times = star == std::string::npos ? 1 : std::stoul(token.substr(star + 1));
      out.bytes.insert(out.bytes.end(), times, byte);
    }
  }
  return out;
}

UserType MakeUser(std::string_view name, std::string_view handle) {
  UserType u;
  SetFieldText(u.Name, name, 35);
  SetFieldText(u.Handle, handle, 35);
  return u;
}

void WriteBase(const TempDir& dir, const std::vector<UserBytes>& records) {
  // Two zeroed records come first, so the first record given becomes record 2.
  std::string dat(2 * kUserRecSize, '\0');
  for (const UserBytes& r : records) dat.append(reinterpret_cast<const char*>(r.data()), r.size());
  dir.Write("VL_USER.DAT", dat);
  std::filesystem::remove(dir.path() / "VL_USER.CRC");
}

void WriteBase(const TempDir& dir, const std::vector<UserType>& users) {
  std::vector<UserBytes> records;
  for (const UserType& u : users) records.push_back(EncodeUser(u));
  WriteBase(dir, records);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

std::array<uint32_t, 256> Table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

// Four bytes that take the register from `state` to `target`. Each step's table index is
// fixed by the top byte of the register after it (the table's top bytes are all distinct),
// so the indices are found backwards from the target and the bytes forwards from the state.
std::string Suffix(uint32_t state, uint32_t target) {
  static const std::array<uint32_t, 256> t = Table();
  std::array<uint32_t, 4> index{};
  uint32_t r = target;
  for (int i = 3; i >= 0; --i) {
    uint32_t k = 0;
    while (k < 256 && (t[k] >> 24) != (r >> 24)) ++k;
    index[static_cast<std::size_t>(i)] = k;
    // Undoes one table step. The low byte shifted out is lost, but four steps back need only the
    // top byte each time.
    r = (r ^ t[k]) << 8;
  }
  std::string out;
  uint32_t s = state;
  for (uint32_t k : index) {
    out += static_cast<char>((s ^ k) & 0xFFu);
    s = t[k] ^ (s >> 8);
  }
  return out;
}

}  // namespace

std::string ForgeName(std::string_view prefix, uint32_t target) {
  for (int variant = 0; variant < 26 * 26; ++variant) {
    std::string p(prefix);
    p += static_cast<char>('A' + variant / 26);
    p += static_cast<char>('A' + variant % 26);
    // The hash takes the length first, so it must already count the four bytes still to come.
    const std::size_t length = p.size() + 4;
    uint32_t state = 0;
    state = CrcUpdate(state, std::string(1, static_cast<char>(length)).data(), 1);
    state = CrcUpdate(state, p.data(), p.size());
    const std::string name = p + Suffix(state, target);
    // The solved bytes can have any value, so many variants fail here and the next letter pair is
    // tried.
    if (name.find('\0') != std::string::npos || NormalName(name) != name) continue;
    if (static_cast<uint32_t>(GetNameCRC(name)) == target) return name;
  }
  return {};
}

}  // namespace tess::test
