/*
 * Converts the message and file base records between memory and fixed byte layouts, with literal
 * offsets shared by each Encode and Decode pair. Numbers go through the little-endian helpers and
 * text through PutChars and GetCharsInto, while text blocks are copied raw. No function takes a
 * buffer length or reports failure, so the caller must supply a full kSize bytes. Changing a
 * field's offset or width means changing both directions and kSize together.
 */
#include "bases/records.h"

#include <algorithm>
#include <cstring>

namespace tess {

// Zeroing the whole field first supplies the terminator and clears old buffer bytes. With width
// 33, a 40-byte string keeps 32 bytes and byte 32 stays zero.
void PutChars(uint8_t* p, std::size_t width, std::string_view s) {
  std::memset(p, 0, width);
  if (width == 0) return;
  // The early return matters here: with width 0, width - 1 would wrap to a huge count.
  std::memcpy(p, s.data(), std::min(s.size(), width - 1));
}

std::string GetChars(const uint8_t* p, std::size_t width) {
  std::string out;
  GetCharsInto(p, width, out);
  return out;
}

void GetCharsInto(const uint8_t* p, std::size_t width, std::string& out) {
  if (width == 0) {
    out.clear();
    return;
  }
  // The field's last byte is never examined. With width 65 and no NUL in the first 64 bytes, the
  // result is 64 characters, whatever byte 64 holds.
  const std::size_t limit = width - 1;
  const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, limit));
  const std::size_t n = end ? static_cast<std::size_t>(end - p) : limit;
  out.assign(reinterpret_cast<const char*>(p), n);
}

// The view points into TXT_DATA, so it lasts only as long as this record and changes when another
// block is decoded into it. A TXT_LEN of 250 is capped at 199, which stays inside the 201-byte
// array.
std::string_view BASETXT::Text() const {
  const std::size_t limit = std::min<std::size_t>(TXT_LEN, kMaxRead);
  const auto* p = TXT_DATA.data();
  const auto* nul = static_cast<const uint8_t*>(std::memchr(p, 0, limit));
  const std::size_t n = nul ? static_cast<std::size_t>(nul - p) : limit;
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

void Encode(const BaseGDX& r, uint8_t* out) {
  PutLe32(out + 0, r.MSG_ID);
  PutLe32(out + 4, r.BASE_ID);
  PutLe32(out + 8, r.ORIG_ID);
  PutLe32(out + 12, r.DEST_ID);
  PutLe32(out + 16, r.MSG_ATTR);
}

void Decode(const uint8_t* in, BaseGDX& r) {
  r.MSG_ID = GetLe32(in + 0);
  r.BASE_ID = GetLe32(in + 4);
  r.ORIG_ID = GetLe32(in + 8);
  r.DEST_ID = GetLe32(in + 12);
  r.MSG_ATTR = GetLe32(in + 16);
}

void Encode(const BASEIDX& r, uint8_t* out) {
  PutLe32(out + 0, r.MSG_ID);
  // The cast keeps the bit pattern, so -1 is stored as FFFFFFFF and Decode turns it back into -1.
  PutLe32(out + 4, static_cast<uint32_t>(r.MSG_DT));
  PutLe32(out + 8, r.MSG_ATTR);
  PutLe32(out + 12, r.ORIG_ID);
  PutLe32(out + 16, r.DEST_ID);
  PutLe32(out + 20, r.HEAD_LOC);
  PutLe32(out + 24, r.TEXT_LOC);
  PutLe32(out + 28, r.REP_TO);
}

void Decode(const uint8_t* in, BASEIDX& r) {
  r.MSG_ID = GetLe32(in + 0);
  r.MSG_DT = static_cast<int32_t>(GetLe32(in + 4));
  r.MSG_ATTR = GetLe32(in + 8);
  r.ORIG_ID = GetLe32(in + 12);
  r.DEST_ID = GetLe32(in + 16);
  r.HEAD_LOC = GetLe32(in + 20);
  r.TEXT_LOC = GetLe32(in + 24);
  r.REP_TO = GetLe32(in + 28);
}

// Each offset is the previous one plus its field's width: 4 + 129 = 133, 133 + 129 = 262, and
// finally 715 + 129 = 844, which is kSize.
void Encode(const BASEHDR& r, uint8_t* out) {
  PutLe32(out + 0, r.MSG_ID);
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
  r.MSG_ID = GetLe32(in + 0);
  // Decoding repeatedly into the same record lets its strings reuse their storage.
  GetCharsInto(in + 4, 129, r.MSG_TO);
  GetCharsInto(in + 133, 129, r.MSG_FROM);
  GetCharsInto(in + 262, 65, r.MSG_SUBJ);
  GetCharsInto(in + 327, 65, r.MSG_PASS);
  GetCharsInto(in + 392, 65, r.MSG_FILE);
  GetCharsInto(in + 457, 129, r.ADDR_ORIG);
  GetCharsInto(in + 586, 129, r.ADDR_DEST);
  GetCharsInto(in + 715, 129, r.TEXT_ID);
}

void Encode(const BASETXT& r, uint8_t* out) {
  PutLe32(out + 0, r.MSG_ID);
  out[4] = r.TXT_LEN;
  out[5] = r.TXT_Last;
  // All 201 bytes are copied whatever TXT_LEN says, so bytes beyond the text survive a decode and
  // re-encode.
  std::memcpy(out + 6, r.TXT_DATA.data(), BASETXT::kDataWidth);
}

void Decode(const uint8_t* in, BASETXT& r) {
  r.MSG_ID = GetLe32(in + 0);
  r.TXT_LEN = in[4];
  r.TXT_Last = in[5];
  std::memcpy(r.TXT_DATA.data(), in + 6, BASETXT::kDataWidth);
}

void Encode(const BASEHIS& r, uint8_t* out) {
  PutLe32(out + 0, r.MSG_ID);
  PutLe32(out + 4, static_cast<uint32_t>(r.HIS_TIME));
  PutLe32(out + 8, r.HIS_WHAT);
  out[12] = r.HIS_ACTN;
}

void Decode(const uint8_t* in, BASEHIS& r) {
  r.MSG_ID = GetLe32(in + 0);
  r.HIS_TIME = static_cast<int32_t>(GetLe32(in + 4));
  r.HIS_WHAT = GetLe32(in + 8);
  r.HIS_ACTN = in[12];
}

void Encode(const FBASEIDX& r, uint8_t* out) {
  PutLe32(out + 0, r.FIL_ID);
  PutLe32(out + 4, static_cast<uint32_t>(r.FIL_DT));
  PutLe32(out + 8, r.FIL_SIZE);
  PutLe32(out + 12, r.FIL_CRC);
  PutLe32(out + 16, r.FIL_ATTR);
  PutLe32(out + 20, r.HEAD_LOC);
  PutLe32(out + 24, r.TEXT_LOC);
  PutLe32(out + 28, r.PREV_LOC);
  PutLe16(out + 32, r.PREV_LEN);
  PutLe16(out + 34, r.FIL_CLASS);
}

void Decode(const uint8_t* in, FBASEIDX& r) {
  r.FIL_ID = GetLe32(in + 0);
  r.FIL_DT = static_cast<int32_t>(GetLe32(in + 4));
  r.FIL_SIZE = GetLe32(in + 8);
  r.FIL_CRC = GetLe32(in + 12);
  r.FIL_ATTR = GetLe32(in + 16);
  r.HEAD_LOC = GetLe32(in + 20);
  r.TEXT_LOC = GetLe32(in + 24);
  r.PREV_LOC = GetLe32(in + 28);
  r.PREV_LEN = GetLe16(in + 32);
  r.FIL_CLASS = GetLe16(in + 34);
}

void Encode(const FBASEHDR& r, uint8_t* out) {
  PutLe32(out + 0, r.FIL_ID);
  PutChars(out + 4, 33, r.FIL_FROM);
  PutChars(out + 37, 201, r.FIL_NAME);
  PutChars(out + 238, 33, r.FIL_PASS);
  // The text fields end at 238 + 33 = 271, an odd offset, and the two 16-bit counters fill the
  // record to 275.
  PutLe16(out + 271, r.FIL_DLED);
  PutLe16(out + 273, r.FIL_VIEW);
}

void Decode(const uint8_t* in, FBASEHDR& r) {
  r.FIL_ID = GetLe32(in + 0);
  r.FIL_FROM = GetChars(in + 4, 33);
  r.FIL_NAME = GetChars(in + 37, 201);
  r.FIL_PASS = GetChars(in + 238, 33);
  r.FIL_DLED = GetLe16(in + 271);
  r.FIL_VIEW = GetLe16(in + 273);
}

}  // namespace tess
