// The on-disk records of the message base and the file base, and their codecs.
//
// Every record is packed and little-endian and is read and written field by field (never a
// struct copy: the 13- and 207-byte records are unaligned). A char field of width N holds at
// most N-1 bytes followed by a NUL; the writer zero-fills the rest. The reader bounds every
// char field by its width and stops at the first NUL, so a field without one is cut, never
// overrun. Decoding a record the writer produced and encoding it again gives the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/le.h"

namespace tess {

// Attribute bits of a message's MSG_ATTR.
inline constexpr uint32_t Msg_Local = 1;
inline constexpr uint32_t Msg_Recv = 2;
inline constexpr uint32_t Msg_Gate = 4;
inline constexpr uint32_t Msg_Del = 8;
inline constexpr uint32_t Msg_All = 16;
inline constexpr uint32_t Msg_File = 32;
inline constexpr uint32_t Msg_Image = 64;

inline bool Bit_IsOn(uint32_t word, uint32_t bit) { return (word & bit) != 0; }
inline bool IsKilled(uint32_t attr) { return Bit_IsOn(attr, Msg_Del); }
inline bool IsRecv(uint32_t attr) { return Bit_IsOn(attr, Msg_Recv); }

// History actions.
inline constexpr uint8_t His_Created = 0;
inline constexpr uint8_t His_Read = 1;
inline constexpr uint8_t His_Routed = 2;   // listed, never written
inline constexpr uint8_t His_Replied = 3;  // listed, never written
inline constexpr uint8_t FHis_Created = 0;
inline constexpr uint8_t FHis_DLed = 1;
inline constexpr uint8_t FHis_Viewed = 2;

// REP_TO as the writer stores it, and PREV_LOC of a file without a preview.
inline constexpr uint32_t kNoReply = 0x0000FFFFu;
inline constexpr uint32_t kNoPreview = 0x0000FFFFu;

// GO.GDX: one record per message of every area.
struct BaseGDX {
  static constexpr std::size_t kSize = 20;
  uint32_t MSG_ID = 0;
  uint32_t BASE_ID = 0;  // the area's handle
  uint32_t ORIG_ID = 0;
  uint32_t DEST_ID = 0;
  uint32_t MSG_ATTR = 0;
};

// base.IDX of a message area.
struct BASEIDX {
  static constexpr std::size_t kSize = 32;
  uint32_t MSG_ID = 0;
  int32_t MSG_DT = 0;
  uint32_t MSG_ATTR = 0;
  uint32_t ORIG_ID = 0;
  uint32_t DEST_ID = 0;
  uint32_t HEAD_LOC = 0;
  uint32_t TEXT_LOC = 0;
  uint32_t REP_TO = 0;
};

// base.HDR of a message area.
struct BASEHDR {
  static constexpr std::size_t kSize = 844;
  uint32_t MSG_ID = 0;
  std::string MSG_TO;     // 129
  std::string MSG_FROM;   // 129
  std::string MSG_SUBJ;   // 65
  std::string MSG_PASS;   // 65
  std::string MSG_FILE;   // 65
  std::string ADDR_ORIG;  // 129
  std::string ADDR_DEST;  // 129
  std::string TEXT_ID;    // 129
};

// base.TXT of both bases: one block of a text chain. TXT_DATA is kept as raw bytes.
struct BASETXT {
  static constexpr std::size_t kSize = 207;
  static constexpr std::size_t kDataWidth = 201;
  static constexpr std::size_t kMaxRead = 199;  // a reader never takes more from one block
  uint32_t MSG_ID = 0;
  uint8_t TXT_LEN = 0;
  uint8_t TXT_Last = 0;
  std::array<uint8_t, kDataWidth> TXT_DATA{};
  // The block's text: min(TXT_LEN, 199) bytes, stopping at a NUL.
  std::string_view Text() const;
};

// base.HIS of both bases.
struct BASEHIS {
  static constexpr std::size_t kSize = 13;
  uint32_t MSG_ID = 0;
  int32_t HIS_TIME = 0;
  uint32_t HIS_WHAT = 0;
  uint8_t HIS_ACTN = 0;
};

// base.IDX of a file area.
struct FBASEIDX {
  static constexpr std::size_t kSize = 36;
  uint32_t FIL_ID = 0;
  int32_t FIL_DT = 0;
  uint32_t FIL_SIZE = 0;
  uint32_t FIL_CRC = 0;
  uint32_t FIL_ATTR = 0;
  uint32_t HEAD_LOC = 0;
  uint32_t TEXT_LOC = 0;
  uint32_t PREV_LOC = 0;
  uint16_t PREV_LEN = 0;
  uint16_t FIL_CLASS = 0;
};

// base.HDR of a file area.
struct FBASEHDR {
  static constexpr std::size_t kSize = 275;
  uint32_t FIL_ID = 0;
  std::string FIL_FROM;  // 33
  std::string FIL_NAME;  // 201
  std::string FIL_PASS;  // 33
  uint16_t FIL_DLED = 0;
  uint16_t FIL_VIEW = 0;
};

// Encode writes exactly T::kSize bytes; Decode reads exactly T::kSize bytes.
void Encode(const BaseGDX& r, uint8_t* out);
void Encode(const BASEIDX& r, uint8_t* out);
void Encode(const BASEHDR& r, uint8_t* out);
void Encode(const BASETXT& r, uint8_t* out);
void Encode(const BASEHIS& r, uint8_t* out);
void Encode(const FBASEIDX& r, uint8_t* out);
void Encode(const FBASEHDR& r, uint8_t* out);
void Decode(const uint8_t* in, BaseGDX& r);
void Decode(const uint8_t* in, BASEIDX& r);
void Decode(const uint8_t* in, BASEHDR& r);
void Decode(const uint8_t* in, BASETXT& r);
void Decode(const uint8_t* in, BASEHIS& r);
void Decode(const uint8_t* in, FBASEIDX& r);
void Decode(const uint8_t* in, FBASEHDR& r);

// Char fields, for the codecs and the tests (little-endian fields: platform/le.h).
// At most width-1 bytes of s, a NUL, zeros to width.
void PutChars(uint8_t* p, std::size_t width, std::string_view s);
// The bytes before the first NUL, at most width-1 of them.
std::string GetChars(const uint8_t* p, std::size_t width);
// The same into out, reusing its storage.
void GetCharsInto(const uint8_t* p, std::size_t width, std::string& out);

}  // namespace tess
