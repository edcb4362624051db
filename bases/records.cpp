#include "bases/records.h"

#include <algorithm>
#include <cstring>

namespace tess {

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void PutChars(uint8_t* p, std::size_t width, std::string_view s) {
  std::memset(p, 0, width);
  if (width == 0) return;
  std::memcpy(p, s.data(), std::min(s.size(), width - 1));
}

std::string GetChars(const uint8_t* p, std::size_t width) {
  if (width == 0) return {};
  const std::size_t limit = width - 1;
  const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, limit));
  const std::size_t n = end ? static_cast<std::size_t>(end - p) : limit;
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::string_view BASETXT::Text() const {
  const std::size_t limit = std::min<std::size_t>(TXT_LEN, kMaxRead);
  const auto* p = TXT_DATA.data();
  const auto* nul = static_cast<const uint8_t*>(std::memchr(p, 0, limit));
  const std::size_t n = nul ? static_cast<std::size_t>(nul - p) : limit;
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

void Encode(const BaseGDX& r, uint8_t* out) {
  PutU32(out + 0, r.MSG_ID);
  PutU32(out + 4, r.BASE_ID);
  PutU32(out + 8, r.ORIG_ID);
  PutU32(out + 12, r.DEST_ID);
  PutU32(out + 16, r.MSG_ATTR);
}

void Decode(const uint8_t* in, BaseGDX& r) {
  r.MSG_ID = GetU32(in + 0);
  r.BASE_ID = GetU32(in + 4);
  r.ORIG_ID = GetU32(in + 8);
  r.DEST_ID = GetU32(in + 12);
  r.MSG_ATTR = GetU32(in + 16);
}

void Encode(const BASEIDX& r, uint8_t* out) {
  PutU32(out + 0, r.MSG_ID);
  PutU32(out + 4, static_cast<uint32_t>(r.MSG_DT));
  PutU32(out + 8, r.MSG_ATTR);
  PutU32(out + 12, r.ORIG_ID);
  PutU32(out + 16, r.DEST_ID);
  PutU32(out + 20, r.HEAD_LOC);
  PutU32(out + 24, r.TEXT_LOC);
  PutU32(out + 28, r.REP_TO);
}

void Decode(const uint8_t* in, BASEIDX& r) {
  r.MSG_ID = GetU32(in + 0);
  r.MSG_DT = static_cast<int32_t>(GetU32(in + 4));
  r.MSG_ATTR = GetU32(in + 8);
  r.ORIG_ID = GetU32(in + 12);
  r.DEST_ID = GetU32(in + 16);
  r.HEAD_LOC = GetU32(in + 20);
  r.TEXT_LOC = GetU32(in + 24);
  r.REP_TO = GetU32(in + 28);
}

void Encode(const BASEHDR& r, uint8_t* out) {
  PutU32(out + 0, r.MSG_ID);
  PutChars(out + 4, 129, r.MSG_TO);
  PutChars(out + 133, 129, r.MSG_FROM);
  PutChars(out + 262, 65, r.MSG_SUBJ);
  PutChars(out + 327, 65, r.MSG_PASS);
  PutChars(out + 392, 65, r.MSG_FILE);
  PutChars(out + 457, 129, r.ADDR_ORIG);
  PutChars(out + 586, 129, r.ADDR_DEST);
  PutChars(out + 715, 129, r.TEXT_ID);
}

void Decode(const uint8_t* in, BASEHDR& r) {
  r.MSG_ID = GetU32(in + 0);
  r.MSG_TO = GetChars(in + 4, 129);
  r.MSG_FROM = GetChars(in + 133, 129);
  r.MSG_SUBJ = GetChars(in + 262, 65);
  r.MSG_PASS = GetChars(in + 327, 65);
  r.MSG_FILE = GetChars(in + 392, 65);
  r.ADDR_ORIG = GetChars(in + 457, 129);
  r.ADDR_DEST = GetChars(in + 586, 129);
  r.TEXT_ID = GetChars(in + 715, 129);
}

void Encode(const BASETXT& r, uint8_t* out) {
  PutU32(out + 0, r.MSG_ID);
  out[4] = r.TXT_LEN;
  out[5] = r.TXT_Last;
  std::memcpy(out + 6, r.TXT_DATA.data(), BASETXT::kDataWidth);
}

void Decode(const uint8_t* in, BASETXT& r) {
  r.MSG_ID = GetU32(in + 0);
  r.TXT_LEN = in[4];
  r.TXT_Last = in[5];
  std::memcpy(r.TXT_DATA.data(), in + 6, BASETXT::kDataWidth);
}

void Encode(const BASEHIS& r, uint8_t* out) {
  PutU32(out + 0, r.MSG_ID);
  PutU32(out + 4, static_cast<uint32_t>(r.HIS_TIME));
  PutU32(out + 8, r.HIS_WHAT);
  out[12] = r.HIS_ACTN;
}

void Decode(const uint8_t* in, BASEHIS& r) {
  r.MSG_ID = GetU32(in + 0);
  r.HIS_TIME = static_cast<int32_t>(GetU32(in + 4));
  r.HIS_WHAT = GetU32(in + 8);
  r.HIS_ACTN = in[12];
}

void Encode(const FBASEIDX& r, uint8_t* out) {
  PutU32(out + 0, r.FIL_ID);
  PutU32(out + 4, static_cast<uint32_t>(r.FIL_DT));
  PutU32(out + 8, r.FIL_SIZE);
  PutU32(out + 12, r.FIL_CRC);
  PutU32(out + 16, r.FIL_ATTR);
  PutU32(out + 20, r.HEAD_LOC);
  PutU32(out + 24, r.TEXT_LOC);
  PutU32(out + 28, r.PREV_LOC);
  PutU16(out + 32, r.PREV_LEN);
  PutU16(out + 34, r.FIL_CLASS);
}

void Decode(const uint8_t* in, FBASEIDX& r) {
  r.FIL_ID = GetU32(in + 0);
  r.FIL_DT = static_cast<int32_t>(GetU32(in + 4));
  r.FIL_SIZE = GetU32(in + 8);
  r.FIL_CRC = GetU32(in + 12);
  r.FIL_ATTR = GetU32(in + 16);
  r.HEAD_LOC = GetU32(in + 20);
  r.TEXT_LOC = GetU32(in + 24);
  r.PREV_LOC = GetU32(in + 28);
  r.PREV_LEN = GetU16(in + 32);
  r.FIL_CLASS = GetU16(in + 34);
}

void Encode(const FBASEHDR& r, uint8_t* out) {
  PutU32(out + 0, r.FIL_ID);
  PutChars(out + 4, 33, r.FIL_FROM);
  PutChars(out + 37, 201, r.FIL_NAME);
  PutChars(out + 238, 33, r.FIL_PASS);
  PutU16(out + 271, r.FIL_DLED);
  PutU16(out + 273, r.FIL_VIEW);
}

void Decode(const uint8_t* in, FBASEHDR& r) {
  r.FIL_ID = GetU32(in + 0);
  r.FIL_FROM = GetChars(in + 4, 33);
  r.FIL_NAME = GetChars(in + 37, 201);
  r.FIL_PASS = GetChars(in + 238, 33);
  r.FIL_DLED = GetU16(in + 271);
  r.FIL_VIEW = GetU16(in + 273);
}

}  // namespace tess
