// The message base: public areas and the private mail box, shared by every node.
//
// An area is four files of fixed records (.IDX, .HDR, .TXT, .HIS) named after its base name;
// MSGLIST.DAT lists the areas and GO.GDX indexes every message of every area for the mail box
// and the new-mail check. One MessageObj per node (the node context's GoPtr) has one area
// active at a time and keeps three in-memory views:
//   - the window: the newest 1500 records of the active area's .IDX (a cache for listing,
//     shared with the process's cache while .IDX is unchanged; headers are read from the
//     mapping of .HDR, bounded by the size fstat gave when the query began);
//   - the walk over the caller's mail: the GO.GDX positions of the messages to or from the
//     current user, taken from the process's mail table (below) with their records read from
//     the read-only mapping of GO.GDX when the walk is loaded, so a walk costs in proportion
//     to the caller's mail, not to the base;
//   - the history copy of the active area.
// Positions handed to callers are absolute record numbers (of .IDX, of GO.GDX, of .HIS), so a
// stored position names the same message after any append or reload; -1 means none.
//
// The private area (handle 04B6C36F, base MAILBOX) shows, opens, searches, quotes and lists
// history only for messages to or from the current user, whatever asks.
//
// Writers follow the rules in area_store.h: CreateMSG holds the area lock throughout and writes
// .HDR, .TXT, .IDX (the commit point), GO.GDX (under its own lock), then .HIS.
//
// A writer killed after the commit leaves a message that GO.GDX (and so the mail box and the
// new-mail check) or .HIS does not know. Opening an area and every CreateMSG mend that under
// the area lock: the .IDX records written since the area was last seen whole are compared
// with the GO.GDX and .HIS records written since, the missing GO.GDX records are appended and
// a missing creation record is noted on the console. What was seen whole is kept per process
// (AreaTrack), so the common case costs a look at the file sizes; the first look of a process
// compares the newest 1500 records of .IDX with the newest GO.GDX and .HIS records of the
// area. The same per-process record holds the ids of the whole area, so that a new message's
// id, chosen under the area lock, is one no message of the area has.
//
// What is kept per process lives in the node's BaseCache (base_cache.h), keyed by the file it
// was read from and extended from the grown tail of that file: the area tracks above (per
// .IDX), the mail table (per GO.GDX: each name hash found as DEST_ID or ORIG_ID with the
// ascending positions of its records), the windows and the mappings of .HDR and GO.GDX. The
// area files stay open there across CloseBase and SetBaseIndex while they are the same files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "bases/area_store.h"
#include "bases/flat_keys.h"
#include "bases/records.h"
#include "common/ramfile.h"
#include "common/shared_file.h"

namespace tess {

inline constexpr uint32_t kPrivateAreaHandle = 0x04B6C36Fu;  // StringCRC("MAILBOX")
inline constexpr int32_t kMsgWindowRecs = 1500;

// The area files, the window and the history copy come from AreaFiles (area_store.h); what is
// kept here is who may see what, GO.GDX and the message operations.
class MessageObj : public AreaFiles<BASEIDX, BASEHDR, kMsgWindowRecs> {
 public:
  static constexpr int32_t IDXrecs = kMsgWindowRecs;  // window size
  static constexpr std::size_t kTextWidth = 199;
  static constexpr std::size_t kFieldWidth = 64;  // stored and displayed paths and names

  // One listed area.
  struct IndexStruct {
    uint32_t Handle = 0;
    std::string BasePath;  // as listed: directory and base name, at most 64
    std::string BaseName;  // display name, at most 64
  };

  // Builds the area list from MSGLIST.DAT in env.index_dir.
  explicit MessageObj(const BaseEnv& env);
  ~MessageObj();
  MessageObj(const MessageObj&) = delete;
  MessageObj& operator=(const MessageObj&) = delete;

  const std::vector<IndexStruct>& Areas() const { return areas_; }
  // Display name of a listed area; "Mail" for an unlisted one.
  std::string GetConfName(uint32_t handle) const;

  // Makes the area with this handle (8 hex digits) active: opens its files, creating only
  // those that are absent, and loads the window. A malformed or unlisted handle leaves the
  // previous area active. True when the area is active and open afterwards.
  bool SetBaseIndex(std::string_view handle_hex);
  // Sets the active area's base name (trimmed, upper case, at most 64) and host directory
  // (as given) and its handle, StringCRC of the base name.
  void SetBase(std::string_view name, std::string_view dir);
  // The current user: the name and the user's own handle ("" when the user has none, then
  // only the name is matched). Both are compared upper-cased and trimmed.
  void SetUser(std::string_view name, std::string_view handle);
  void SetGDX(std::string_view path);
  bool OpenGDX();  // opens GO.GDX, creating it only when absent
  void CloseGDX();

  bool OpenBase();    // opens the three area files; false when any is missing or broken
  bool CreateBase();  // creates the absent ones (never truncating), then opens all three
  void CloseBase();
  bool IsPrivateArea() const { return active_crc_ == kPrivateAreaHandle; }
  static bool IsPrivateArea(uint32_t handle) { return handle == kPrivateAreaHandle; }

  // The window (LoadIDX, WindowStart, WindowSize, IDX_Loc): AreaFiles.

  // Walks over the window, skipping deleted messages (and, in the private area, other users'
  // mail). Positions are .IDX record numbers. Prev stops at -1, Next at the end; a walk that
  // finds nothing leaves IDX_Loc as it was.
  int32_t IDX_FindFirst();
  int32_t IDX_FindNext();
  int32_t IDX_FindPrev();
  int32_t IDX_FindID(uint32_t id);
  // Record pos from the window, or from the file when it lies outside it. False (record
  // zeroed) when there is no such record, or it is another user's private mail.
  bool IDX_GetRecord(int32_t pos, BASEIDX& out);
  // Header record head_loc of the active area; false (zeroed) when unreadable.
  bool HDR_GetRecord(int32_t head_loc, BASEHDR& out);
  // The header of an index record: false unless it is readable and carries the same MSG_ID.
  bool HDR_GetFor(const BASEIDX& idx, BASEHDR& out);

  // Whether an index record of the active area is to or from the current user: a CRC match
  // confirmed by the header's MSG_TO/MSG_FROM.
  bool IsOwn(const BASEIDX& rec);

  // The GDX copy and the walk over the current user's mail in every area. First reloads the
  // copy when GO.GDX changed since it was taken (new mail during the call).
  void LoadGDX();
  void DestroyGDX();
  int32_t GDX_FindFirst();
  int32_t GDX_FindNext();
  int32_t GDX_FindPrev();
  int32_t GDX_FindID(uint32_t id);
  bool GDX_GetRecord(int32_t pos, BaseGDX& out) const;
  int32_t GDX_Loc() const { return gdx_loc_; }
  void GDX_SetLoc(int32_t pos) { gdx_loc_ = pos; }
  int32_t GDX_Size() const { return gdx_size_; }
  // The same walk for a list that steps through it itself: the caller's GO.GDX positions in
  // ascending order, each with its record (pos[i] is rec[i]'s), every one a record of the
  // user's but deleted ones among them (GDX_Walks tells which the walk stops at). Loads the
  // walk when it is not loaded or was taken for another user, as GDX_FindNext does; a changed
  // file is taken up by GDX_FindFirst. The spans stay valid until the walk is next taken
  // (GDX_FindFirst on a changed file, a walk after SetUser, LoadGDX, DestroyGDX); reading
  // areas and headers leaves them alone, and SetMsgAttrs updates the records in place.
  struct GdxSpan {
    std::span<const int32_t> pos;
    std::span<const BaseGDX> rec;
  };
  GdxSpan GDX_Mine();
  // Whether GDX_FindNext/GDX_FindPrev stop at a record of GDX_Mine (it is not deleted).
  bool GDX_Walks(const BaseGDX& rec) const { return GdxMatch(rec); }

  // New mail: HiNew is the highest GDX position of unread mail to the user seen by a
  // First/Next walk; LastCheck is HiNew when the user was last told.
  int32_t HiNew() const { return hi_new_; }
  int32_t LastCheck() const { return last_check_; }
  void SetLastCheck(int32_t v) { last_check_ = v; }
  // Walks the whole copy; true (once per new message) when the user is to be told. GDX_Loc is
  // left as it was.
  bool CheckNewMail();

  // History of the active area.
  void LoadHIS();
  void DestroyHIS();
  int32_t HIS_FindFirst(uint32_t id);
  int32_t HIS_FindNext();
  bool HIS_GetRecord(int32_t pos, BASEHIS& out);
  bool HIS_WasRead(uint32_t id, uint32_t who);
  bool His_Append(uint32_t id, uint32_t who, int32_t time, uint8_t actn);

  // True when the current user is the sender or the addressee (CRC and header name).
  bool CanDelete(uint32_t id);
  // Stores a new attribute word, re-reading the record under the lock: Msg_Del replaces the
  // word with exactly Msg_Del; any other word is ORed in unless the message is deleted. The
  // GO.GDX record of the same message and area follows. False when nothing could be written.
  bool SetMsgAttrs(uint32_t id, uint32_t attr);

  // The text of the message whose chain starts at text_loc, as a new RAM file: lines holding
  // byte 1 left out, a "cc: " line first when cc is given, quoted when quote_from is given.
  // Null when the area is not open or the message is another user's private mail. Close the
  // result with CloseText.
  RamFileObj* TXT_GetText(int32_t text_loc, std::string_view cc, std::string_view quote_from,
                          std::string_view quote_to);
  // A reply's quotation of source, as a new RAM file (the source is left as it is).
  RamFileObj* TXT_QuoteFormat(const RamFileObj& source, std::string_view initials,
                              std::string_view from, std::string_view to);
  bool TXT_Search(int32_t text_loc, std::string_view text);
  // The .IDX record numbers of the active area, ascending, whose text contains the text: the
  // records r for which TXT_Search(TEXT_LOC of r, text) holds, found through the area's
  // trigram side file (bases/text_search.h).
  std::vector<int32_t> TXT_SearchArea(std::string_view text);
  // Rebuilds the active area's side file from its record files.
  bool TXT_Reindex();

  // Stores a new message in the active area; returns its id, or 0 when any write failed.
  // The header's MSG_ID is set.
  uint32_t CreateMSG(BASEHDR& header, std::string_view text, int32_t date, uint32_t attr,
                     uint32_t reply_to = kNoReply);

  // Initials of a name: the first letter of each of its first four words, upper-cased.
  static std::string Initials(std::string_view name);

  // Where a test stops a writer as if it were killed: just after the .IDX record (the commit),
  // or just after the GO.GDX record, before the history record.
  enum class WriteStage { kIndexed, kGdxAppended };
  void SetWriteHook(std::function<void(WriteStage)> hook) { write_hook_ = std::move(hook); }

  using FileKey = tess::FileKey;
  struct AreaTrack;  // what this process has seen of one area (message_base.cpp)
  struct GdxTable;   // this process's mail table of one GO.GDX (message_base.cpp)

 private:
  bool OpenFiles(bool create);
  bool IsVisible(const BASEIDX& rec);
  bool UserMatch(uint32_t crc) const;
  bool NameMatch(std::string_view field) const;
  bool GdxMatch(const BaseGDX& rec) const;
  int32_t GdxScan(int32_t from, int step, bool track_new);
  bool GdxStale();
  GdxTable* Table();
  void TakeMine();
  void MineForUser();  // TakeMine when the walk was taken for another user
  bool TextIsOwn(int32_t text_loc);
  bool IdInUse(uint32_t id);
  uint32_t NewId(int32_t gdx_count);
  AreaTrack* Track();
  bool SeenWhole(const AreaTrack& t) const;
  void MendArea(AreaTrack& t, int32_t n = -1);
  void RefreshIds(AreaTrack& t, int32_t count);
  bool IdxLastIs(int32_t count, uint32_t id) const;
  bool UpdateGdxAttr(uint32_t id, uint32_t attr);
  void NoteAppended(int32_t record, const BASEIDX& rec);
  static uint32_t MergeAttr(uint32_t disk, uint32_t attr);

  std::vector<IndexStruct> areas_;

  std::string gdx_name_;
  std::unique_ptr<SharedFile> gdx_file_;
  FileKey gdx_key_;
  std::shared_ptr<MappedFile> gdx_map_;
  bool gdx_loaded_ = false;
  int32_t gdx_size_ = 0;  // records of GO.GDX the walk covers
  FileStamp gdx_stamp_;   // GO.GDX when the walk was loaded
  int64_t gdx_taken_ns_ = 0;
  // The caller's mail in [0, gdx_size_): ascending positions and their records as read when
  // the walk was loaded (attribute updates of this object follow), for the user below.
  std::vector<int32_t> mine_pos_;
  std::vector<BaseGDX> mine_;
  uint32_t mine_name_crc_ = 0, mine_handle_crc_ = 0;
  bool mine_has_name_ = false, mine_has_handle_ = false;
  int32_t gdx_loc_ = -1;

  // HIS_WasRead's copy of the (id, who) pairs, in the process's cache; checked against the
  // file once per query (his_checked_ is null until then).
  struct HisPairs;
  HisPairs* HisCopy(bool whole);
  void ExtendBack(HisPairs& hp, bool whole);
  HisPairs* his_checked_ = nullptr;
  std::shared_ptr<SharedFile> his_read_;
  struct WindowIds {
    std::tuple<int32_t, int32_t, int32_t> sig{-1, -1, -1};  // start, size, .IDX records
    FlatKeys ids;
  };
  std::map<uint32_t, WindowIds> window_ids_;  // by area
  const FlatKeys& WindowIdsNow();             // the active area's window's ids

  std::string user_name_, user_handle_;  // upper-cased, trimmed
  uint32_t name_crc_ = 0, handle_crc_ = 0;
  bool has_name_ = false, has_handle_ = false;

  int32_t last_check_ = -1, hi_new_ = -1;

  AreaTrack* writing_ = nullptr;  // the area CreateMSG is writing, for IdInUse
  // While CreateMSG holds the area lock: the record count of .IDX and the id of its last
  // record, read once for every check of the write.
  int32_t known_count_ = -1;
  uint32_t known_last_ = 0;
  std::function<void(WriteStage)> write_hook_;
};

}  // namespace tess
