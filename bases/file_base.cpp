/*
 * Runs the file areas: picks one by handle, finds its records, adds new ones and converts a whole
 * area to and from a text list. An index record carries the positions of its header and
 * description, so a lookup starts in the loaded window of the index and follows these into the
 * other files. New records go through CreateLocked, which needs the index file's lock held by its
 * caller. GenerateAsciiList and ImportAsciiList must agree on ten lines an entry; the import
 * checks the whole list before RebuildFrom empties the area. Most calls need an area opened first
 * through SetBaseIndex, OpenBase or CreateBase.
 */
#include "bases/file_base.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unordered_map>

#include "cmdline/cmdline.h"
#include "common/crc.h"
#include "common/dates.h"
#include "common/files.h"
#include "common/text.h"

namespace tess {

namespace {

// Names are compared, hashed and stored in this form, so a CRC made from any other form of a name
// would not be found.
std::string UpClean(std::string_view s) { return String_UpCase(String_Clean(s)); }

// Splits a name at its first dot; without one the whole is the name.
void SplitDot(const std::string& s, std::string& name, std::string& ext) {
  const std::size_t dot = s.find('.');
  name = dot == std::string::npos ? s : s.substr(0, dot);
  ext = dot == std::string::npos ? std::string() : s.substr(dot + 1);
}

// The star fills its part with "?" to the part's width, and so does a trailing "?". The width
// is 8 (3) or the file part's length when that is longer, so long names still match.
void Widen(std::string& pat, std::size_t width) {
  const std::size_t star = pat.find('*');
  if (star != std::string::npos) {
    pat = pat.substr(0, star);
    if (pat.size() < width) pat.resize(width, '?');
  } else if (!pat.empty() && pat.back() == '?' && pat.size() < width) {
    pat.resize(width, '?');
  }
}

// Blanks out the positions the pattern leaves open. Characters beyond the pattern's end stay, so a
// name longer than a pattern without wildcards still differs from it.
void Mask(const std::string& pat, std::string& part) {
  for (std::size_t i = 0; i < pat.size() && i < part.size(); ++i) {
    if (pat[i] == '?') part[i] = '?';
  }
}

std::string NoQuery(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '?'), s.end());
  return s;
}

bool AllDigits(std::string_view s, bool hex) {
  const std::string t = String_Clean(s);
  if (hex) return ParseHex(t).has_value();
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A description must fit on one line of the list, so its line breaks travel as bytes 1 and 2, and
// MapDescriptionIn turns them back.
std::string MapDescriptionOut(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r')
      c = '\x01';
    else if (c == '\n')
      c = '\x02';
  }
  return out;
}

std::string MapDescriptionIn(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\x01')
      c = '\r';
    else if (c == '\x02')
      c = '\n';
  }
  return out;
}

bool SameDirectory(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  const auto ca = std::filesystem::weakly_canonical(a, ec1);
  const auto cb = std::filesystem::weakly_canonical(b, ec2);
  if (ec1 || ec2) return a == b;
  // Adding an empty part gives both paths a trailing slash, so "/a/b" and "/a/b/" count as the
  // same directory.
  return ca == cb || (ca / "") == (cb / "");
}

bool SameSize(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const auto sa = std::filesystem::file_size(a, ea);
  const auto sb = std::filesystem::file_size(b, eb);
  // A size that can't be read counts as a difference, which makes a move keep its source file.
  return !ea && !eb && sa == sb;
}

}  // namespace

// ---- unit functions -----------------------------------------------------------------------

bool FileOK(std::string_view file_name, std::string_view pattern) {
  const std::string file = UpClean(file_name);
  const std::string pat = UpClean(pattern);
  if (file.empty() || pat.empty() || file == ".") return false;
  std::string fn, fe, pn, pe;
  SplitDot(file, fn, fe);
  if (pat == ".") {
    pn = "????????";
    pe = "???";
  } else {
    SplitDot(pat, pn, pe);
    // A pattern without a dot takes any extension, so "README" matches README.TXT.
    if (pat.find('.') == std::string::npos) pe = "???";
  }
  // A pattern such as ".TXT" leaves the name empty and so matches any name. The seven marks end in
  // "?", so Widen stretches them to the full width.
  if (pn.empty()) pn = "???????";
  if (pe.empty()) pe = "???";
  Widen(pn, std::max<std::size_t>(8, fn.size()));
  Widen(pe, std::max<std::size_t>(3, fe.size()));
  Mask(pn, fn);
  Mask(pe, fe);
  return NoQuery(pn) + "." + NoQuery(pe) == NoQuery(fn) + "." + NoQuery(fe);
}

// Both limits are exclusive and the Kb division drops the rest: 1000 gives "1000 b", 1999 gives "1
// Kb", 1000000 gives "1000 Kb" and 1500000 gives "1.5 Mb".
std::string FileSizeText(uint32_t size) {
  if (size > 1000000) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f Mb", static_cast<double>(size) / 1000000.0);
    return buf;
  }
  if (size > 1000) return std::to_string(size / 1000) + " Kb";
  return std::to_string(size) + " b";
}

std::vector<std::string> WrapDescription(std::string_view text, const TextWidthFn& width,
                                         int32_t max_px) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    // Only a CR ends a line. Dropping the LF makes a CR LF pair one break, while an LF alone joins
    // its neighbours.
    if (c == '\n') continue;
    if (c == '\r') {
      lines.push_back(std::move(line));
      // A moved-from string has no certain content, so it is cleared before use.
      line.clear();
      continue;
    }
    line += c;
    if (width(line) > max_px) {
      // The line is broken as soon as the character just added makes it too wide. At 6 pixels a
      // character and a limit of 60, the "d" of "hello world" makes 66: "hello" goes out, the
      // blank is dropped and "world" starts the next line.
      const std::size_t blank = line.rfind(' ');
      if (blank != std::string::npos) {
        lines.push_back(line.substr(0, blank));
        line = line.substr(blank + 1);
      } else {
        // Without a blank the last three characters move down: under the same limit, "abcdefghijk"
        // gives "abcdefgh" and leaves "ijk".
        const std::size_t cut = line.size() >= 3 ? line.size() - 3 : 0;
        lines.push_back(line.substr(0, cut));
        line = line.substr(cut);
      }
    }
  }
  // A text that ends in a CR adds no empty line at its end, while two CRs in a row do give an
  // empty line between.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

bool GoFObj::SafeFileName(std::string_view name) {
  return name.size() <= kNameWidth && name.find(':') == std::string_view::npos && IsPlainName(name);
}

// ---- areas --------------------------------------------------------------------------------

GoFObj::GoFObj(const BaseEnv& env, uint32_t start_ticks, TextWidthFn width)
    : AreaFiles(env, "File area"), width_(std::move(width)), base_id_(start_ticks) {
  // Without a measure from the caller each byte counts as 6 pixels, so WrapDescription has one to
  // call in every case.
  if (!width_) width_ = [](std::string_view s) { return static_cast<int32_t>(s.size() * 6); };
  for (AreaListEntry& e : ReadAreaList(env_, "FILELIST.DAT", true)) {
    IndexStruct area;
    area.Handle = e.handle;
    area.FilePath = std::move(e.file_path);
    area.BasePath = std::move(e.base_path);
    area.BaseName = std::move(e.name);
    areas_.push_back(std::move(area));
  }
}

GoFObj::~GoFObj() = default;

std::string GoFObj::GetConfName(uint32_t handle) const {
  for (const auto& a : areas_) {
    if (a.Handle == handle) return a.BaseName;
  }
  return "Mail";
}

bool GoFObj::SetBaseIndex(std::string_view handle_hex) {
  uint32_t handle = 0;
  if (!ParseAreaHandle(handle_hex, handle)) return false;
  // Asking for the area already open keeps its files and its loaded window as they are, without a
  // reload.
  if (handle == active_crc_ && base_open_) return true;
  const auto it = std::find_if(areas_.begin(), areas_.end(),
                               [&](const IndexStruct& a) { return a.Handle == handle; });
  if (it == areas_.end()) return false;
  // The handle is checked before this point, so an unknown one leaves the current area open. If
  // CreateBase then fails, the former area is closed already.
  CloseBase();
  std::string name, dir;
  SplitFileName(it->BasePath, name, dir);
  SetBase(name, AreaDirectory(dir, env_), AreaDirectory(it->FilePath, env_));
  if (!CreateBase()) return false;
  LoadIDX();
  return true;
}

void GoFObj::SetBase(std::string_view name, std::string_view dir, std::string_view files) {
  SetAreaBase(name, dir);
  // The trailing slash matters: file names and the search mask are appended straight to this path.
  base_files_ = WithSlash(files);
  if (!base_path_.empty()) CreatePath(base_path_);
}

bool GoFObj::OpenFiles(bool create) {
  CloseBase();
  if (!OpenAreaFiles(create)) return false;
  // The result is left aside on purpose of order: an area opens without its preview file, and
  // ExtractPreview tries again when one is needed.
  OpenPreview();
  return true;
}

bool GoFObj::OpenBase() { return OpenFiles(false); }
bool GoFObj::CreateBase() { return OpenFiles(true); }

void GoFObj::CloseBase() {
  CloseAreaFiles();
  ClosePreview();
}

bool GoFObj::OpenPreview() {
  prv_file_.reset();
  if (base_name_.empty()) return false;
  SharedFile::Status st;
  // The file is asked for with create set, even when OpenBase opens the area without creating the
  // others.
  prv_file_ = OpenAreaFile(base_path_, base_name_ + ".PRV", true, &st);
  return prv_file_ != nullptr;
}

void GoFObj::ClosePreview() { prv_file_.reset(); }

// ---- window -------------------------------------------------------------------------------

int32_t GoFObj::IDX_FindFirst() {
  idx_loc_ = -1;
  const int32_t p = IDX_FindNext();
  return p;
}

int32_t GoFObj::IDX_FindNext() {
  // Positions count from the start of the index, not of the window. With window_start_ at 100 and
  // 50 records loaded, a search after IDX_FindFirst's reset begins at 100 and ends at 149.
  const int32_t from = std::max(idx_loc_ + 1, window_start_);
  for (int32_t p = from; p < window_start_ + static_cast<int32_t>(window_.size()); ++p) {
    if (window_[static_cast<std::size_t>(p - window_start_)].FIL_ATTR == 0) return idx_loc_ = p;
  }
  // idx_loc_ stays at the last match, so a further call goes on from there and does not start
  // over.
  return -1;
}

// Looks only in the loaded window, skips records whose FIL_ATTR is not 0, and returns a position
// in the whole index.
int32_t GoFObj::IDX_FindID(uint32_t id) const {
  for (std::size_t i = 0; i < window_.size(); ++i) {
    if (window_[i].FIL_ID == id && window_[i].FIL_ATTR == 0) {
      return window_start_ + static_cast<int32_t>(i);
    }
  }
  return -1;
}

// Two names can share a CRC, so the header's own name decides. The id comparison refuses a header
// that belongs to another record. The caller passes the name already in upper case.
bool GoFObj::ConfirmName(const FBASEIDX& rec, std::string_view upper_name) const {
  FBASEHDR hdr;
  return ReadRecord(hdr_file_.get(), rec.HEAD_LOC, hdr) && hdr.FIL_ID == rec.FIL_ID &&
         String_UpCase(hdr.FIL_NAME) == upper_name;
}

int32_t GoFObj::IDX_FindFileName(std::string_view name) {
  const std::string upper = UpClean(name);
  const uint32_t crc = StringCRC(upper);
  for (std::size_t i = 0; i < window_.size(); ++i) {
    const FBASEIDX& r = window_[i];
    // The CRC is tested first because ConfirmName reads a header from the file; most records are
    // passed over without that read.
    if (r.FIL_CRC == crc && r.FIL_ATTR == 0 && ConfirmName(r, upper)) {
      return window_start_ + static_cast<int32_t>(i);
    }
  }
  return -1;
}

bool GoFObj::IDX_GetRecord(int32_t pos, FBASEIDX& out) const { return ReadIndex(pos, out); }

bool GoFObj::HDR_GetRecord(int32_t head_loc, FBASEHDR& out) const {
  return ReadHeader(head_loc, out);
}

// ---- history ------------------------------------------------------------------------------

void GoFObj::LoadHIS() { LoadHistory(); }

void GoFObj::DestroyHIS() { DestroyHistory(); }

int32_t GoFObj::HIS_FindFirst(uint32_t id) {
  his_filt_ = id;
  his_loc_ = -1;
  return HIS_FindNext();
}

int32_t GoFObj::HIS_FindNext() {
  if (!his_loaded_) LoadHIS();
  return NextHistory();
}

bool GoFObj::HIS_GetRecord(int32_t pos, BASEHIS& out) {
  // Cleared first, so a position with no record gives a blank one and not the caller's old values.
  out = BASEHIS{};
  if (!his_loaded_) LoadHIS();
  const BASEHIS* at = HistoryAt(pos);
  if (at) out = *at;
  return at != nullptr;
}

bool GoFObj::His_Append(uint32_t id, uint32_t who, int32_t time, uint8_t actn) {
  // BASEHIS takes the time before the user, the reverse of this method's parameters.
  return AppendHistory(BASEHIS{id, time, who, actn});
}

// ---- texts --------------------------------------------------------------------------------

RamFileObj* GoFObj::TXT_GetText(int32_t text_loc) {
  if (!env_.files || (!base_open_ && !OpenBase())) return nullptr;
  const std::string text = ReadTextChain(txt_file_.get(), text_loc);
  // The text is copied into a RAM file of env_.files, with room to spare, and rewound so that the
  // reader starts at its first byte.
  RamFileObj* f = OpenUniqueRamFile(*env_.files, "MSGREAD.TEMP.", text.size() + 256);
  if (!f) return nullptr;
  f->RF_Write(text);
  f->RF_Seek(0);
  return f;
}

bool GoFObj::TXT_Search(int32_t text_loc, std::string_view text) {
  return SearchText(text_loc, text);
}

// ---- creating -----------------------------------------------------------------------------

uint32_t GoFObj::NextId() {
  // Ids grow: each one is the last plus 1 to 64000.
  do {
    // Without a random source ids grow by 1. The sum may wrap round to 0, which CreateLocked reads
    // as no id and returns as failure, so the loop steps past it.
    base_id_ += (env_.random ? env_.random->Random(64000) : 0) + 1;
  } while (base_id_ == 0);
  return base_id_;
}

uint32_t GoFObj::CreateFILE(FBASEIDX& idx, FBASEHDR& hdr, std::string_view description) {
  if (!base_open_) return 0;
  // The lock spans the record counts and the writes that follow, so two writers can't both choose
  // the same end position. RebuildFrom holds this lock already and therefore calls CreateLocked
  // directly.
  FileLock lock(*idx_file_);
  if (!lock.Held()) return 0;
  return CreateLocked(idx, hdr, description);
}

uint32_t GoFObj::CreateLocked(FBASEIDX& idx, FBASEHDR& hdr, std::string_view description) {
  const std::string name = UpClean(hdr.FIL_NAME);
  if (!SafeFileName(name)) return 0;
  // Drawn even when idx brings its own id, so base_id_ moves on with each record.
  const uint32_t fresh = NextId();
  const uint32_t id = idx.FIL_ID != 0 ? idx.FIL_ID : fresh;
  hdr.FIL_ID = id;
  hdr.FIL_NAME = name;
  hdr.FIL_FROM = Cut(hdr.FIL_FROM, 32);
  hdr.FIL_PASS.clear();
  // A record's position is the count before it is added: with 5 headers present, the new one is
  // written at 5.
  const int32_t h = RecordCount(*hdr_file_, FBASEHDR::kSize);
  if (!WriteRecord(hdr_file_.get(), h, hdr)) return 0;
  const int32_t t = RecordCount(*txt_file_, BASETXT::kSize);
  const std::string blocks = EncodeTextBlocks(id, description, kTextWidth);
  // t counts text blocks, so it is multiplied by the block size to give a byte offset; a
  // description of several blocks goes out in one write from there.
  if (!txt_file_->WriteAt(int64_t{t} * int64_t{BASETXT::kSize}, blocks.data(), blocks.size())) {
    return 0;
  }
  idx.FIL_ID = id;
  idx.FIL_CRC = StringCRC(name);
  idx.FIL_ATTR = 0;
  idx.HEAD_LOC = static_cast<uint32_t>(h);
  idx.TEXT_LOC = static_cast<uint32_t>(t);
  // A new record starts without a preview. RebuildFrom depends on this, as it deletes the preview
  // file the old positions pointed into.
  idx.PREV_LOC = kNoPreview;
  idx.PREV_LEN = 0;
  const int32_t n = RecordCount(*idx_file_, FBASEIDX::kSize);
  // Header and text are in place before the index names them. After a failure further up, they lie
  // in their files with no index record leading to them.
  if (!WriteRecord(idx_file_.get(), n, idx)) return 0;  // the commit point
  const bool ok =
      AppendHistoryFile(base_path_, base_name_ + ".HIS",
                        BASEHIS{id, idx.FIL_DT, UserNameCRC(hdr.FIL_FROM), FHis_Created});
  // The entry went to the file and not into the loaded history, so the loaded copy is dropped and
  // the next HIS_ search reads it afresh.
  DestroyHIS();
  return ok ? id : 0;
}

// ---- rows and previews --------------------------------------------------------------------

bool GoFObj::GetFormatRecord(uint32_t id, std::string& name, std::string& date, std::string& size,
                             RamFileObj* desc, int32_t& lines) {
  name.clear();
  date.clear();
  size.clear();
  lines = 0;
  const int32_t pos = IDX_FindID(id);
  FBASEIDX rec;
  FBASEHDR hdr;
  // The outputs are blank already if this fails. The id comparison keeps a row from mixing one
  // file's index record with another's header.
  if (pos < 0 || !IDX_GetRecord(pos, rec) ||
      !HDR_GetRecord(static_cast<int32_t>(rec.HEAD_LOC), hdr) || hdr.FIL_ID != rec.FIL_ID) {
    return false;
  }
  name = hdr.FIL_NAME;
  date = UnixToShortString(rec.FIL_DT);
  size = FileSizeText(rec.FIL_SIZE);
  const auto wrapped = WrapDescription(ReadTextChain(txt_file_.get(), rec.TEXT_LOC), width_);
  // Counts the wrapped lines even when desc is null, so a caller can ask for the height alone.
  lines = static_cast<int32_t>(wrapped.size());
  if (desc) {
    for (const auto& l : wrapped) desc->RF_WriteLn(l);
  }
  return true;
}

RamFileObj* GoFObj::ExtractPreview(uint32_t offset, uint16_t length) {
  if (!env_.files || length == 0 || offset == kNoPreview) return nullptr;
  if (!prv_file_ && !OpenPreview()) return nullptr;
  RamFileObj* f = OpenUniqueRamFile(*env_.files, "PREVIEW.", length);
  if (!f) return nullptr;
  char piece[4096];
  for (uint32_t done = 0; done < length;) {
    // Reads at most 4096 bytes a turn: a length of 10000 takes 4096, 4096 and 1808.
    const auto n = std::min<uint32_t>(sizeof piece, length - done);
    if (!prv_file_->ReadAt(int64_t{offset} + done, piece, n)) {
      // A preview is given whole or not at all, so the half-filled RAM file is given back.
      env_.files->RamCloseFile(f);
      return nullptr;
    }
    f->RF_Write(std::string_view(piece, n));
    done += n;
  }
  f->RF_Seek(0);
  return f;
}

// ---- the text list ------------------------------------------------------------------------

struct GoFObj::Entry {
  std::string action;  // line 2, trimmed and upper-cased
  std::string name;    // line 3 as written, trimmed
  FBASEIDX idx;
  FBASEHDR hdr;
  std::string description;
  uint32_t target = 0;  // for a move, once done
};

bool GoFObj::GenerateAsciiList(RamFileObj& list) {
  if (!base_open_) return false;
  // The list follows the files found on disk, so a record whose file is gone gets no entry, and
  // importing the list drops that record.
  LoadIDX();
  // The whole index once: the newest visible record of each name CRC.
  std::unordered_map<uint32_t, FBASEIDX> known;
  for (const FBASEIDX& r :
       ReadRecords<FBASEIDX>(*idx_file_, 0, RecordCount(*idx_file_, FBASEIDX::kSize))) {
    if (r.FIL_ATTR == 0) known[r.FIL_CRC] = r;
  }
  // When the files lie in the same directory as the base, the base's own five files must not be
  // offered as entries.
  const bool own_dir = SameDirectory(base_files_, base_path_);
  std::vector<FoundFile> found;
  FileSearch search;
  FoundFile f;
  for (bool more = search.First(base_files_ + "*", f); more; more = search.Next(f)) {
    found.push_back(f);
  }
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) {
    return String_UpCase(a.Name) < String_UpCase(b.Name);
  });
  // Entries are added after whatever the list holds already.
  list.RF_Seek(list.RF_FileSize());
  for (const FoundFile& file : found) {
    const std::string upper = String_UpCase(file.Name);
    if (own_dir) {
      static constexpr const char* kOwn[] = {".IDX", ".HDR", ".TXT", ".HIS", ".PRV"};
      const bool base_file = std::any_of(std::begin(kOwn), std::end(kOwn), [&](const char* ext) {
        return upper == base_name_ + ext;
      });
      if (base_file) continue;
    }
    const auto it = known.find(StringCRC(upper));
    FBASEHDR hdr;
    // A matching CRC is confirmed by the header's id and name; if either differs, the file is
    // listed as one without a record.
    const bool is_known = it != known.end() &&
                          ReadRecord(hdr_file_.get(), it->second.HEAD_LOC, hdr) &&
                          hdr.FIL_ID == it->second.FIL_ID && String_UpCase(hdr.FIL_NAME) == upper;
    // The import reads this field into 32 bits, so a larger file is listed as 4294967295 bytes.
    const std::string size = std::to_string(std::min<uint64_t>(file.Size, UINT32_MAX));
    const std::string date = Long2Hex(static_cast<uint32_t>(file.Time));
    if (!is_known) {
      // The ten lines are id, action, name, FIL_SIZE, FIL_DT, FIL_DLED, FIL_VIEW, FIL_FROM,
      // FIL_CLASS and description, in the order ImportAsciiList reads them. The action is "1" for
      // a file without a record and "0" for one that has it.
      for (const std::string& l :
           {Long2Hex(NextId()), std::string("1"), file.Name, size, date, std::string("0"),
            std::string("0"), std::string(), std::string("8"), std::string()}) {
        list.RF_WriteLn(l);
      }
      continue;
    }
    const FBASEIDX& r = it->second;
    // Size and date come from the disk and not from the record, so importing the list brings a
    // changed file's record up to date.
    for (const std::string& l : {Long2Hex(r.FIL_ID), std::string("0"), hdr.FIL_NAME, size, date,
                                 std::to_string(hdr.FIL_DLED), std::to_string(hdr.FIL_VIEW),
                                 hdr.FIL_FROM, std::to_string(r.FIL_CLASS),
                                 MapDescriptionOut(ReadTextChain(txt_file_.get(), r.TEXT_LOC))}) {
      list.RF_WriteLn(l);
    }
  }
  // The import refuses a list without this line.
  list.RF_WriteLn("EOF");
  return true;
}

bool GoFObj::ImportAsciiList(const RamFileObj& list) {
  if (!base_open_) return false;
  // Parse everything first: lines end at a CR (the LF after it is dropped), read as raw bytes
  // of any length.
  const std::string_view text = list.View();
  std::vector<std::string> lines;
  // A text that ends in a CR yields one more, empty line, which does no harm after the end mark.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\r', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    if (start < text.size() && text[start] == '\n') ++start;
    if (end == text.size()) break;
  }
  std::vector<Entry> entries;
  bool ended = false;
  for (std::size_t i = 0; i < lines.size() && !ended;) {
    // Looked for only where an entry would begin, so a file named EOF on an entry's third line
    // does not end the list.
    if (UpClean(lines[i]) == "EOF") {
      ended = true;
      break;
    }
    if (i + 10 > lines.size()) return false;  // a truncated entry
    const std::string* l = &lines[i];
    // A lost or extra line shifts text into the number fields and is caught here, while the area
    // is still untouched. The id in the first line is checked but not taken into the entry.
    if (!AllDigits(l[0], true) || !AllDigits(l[3], false) || !AllDigits(l[4], true) ||
        !AllDigits(l[5], false) || !AllDigits(l[6], false) || !AllDigits(l[8], false)) {
      return false;  // the framing is off
    }
    Entry e;
    e.action = UpClean(l[1]);
    e.name = String_Clean(l[2]);
    e.idx.FIL_SIZE = static_cast<uint32_t>(AToL(l[3]));
    e.idx.FIL_DT = Hex2Long(String_Clean(l[4]));
    e.hdr.FIL_DLED = static_cast<uint16_t>(AToL(l[5]));
    e.hdr.FIL_VIEW = static_cast<uint16_t>(AToL(l[6]));
    e.hdr.FIL_FROM = Cut(String_Clean(l[7]), 32);
    e.idx.FIL_CLASS = static_cast<uint16_t>(AToL(l[8]));
    // The record keeps the upper-case name, while e.name keeps the written form for finding the
    // file on disk.
    e.hdr.FIL_NAME = Cut(String_UpCase(e.name), kNameWidth);
    e.description = MapDescriptionIn(l[9]);
    entries.push_back(std::move(e));
    i += 10;
  }
  if (!ended) return false;

  std::vector<Entry> moved;
  if (!RebuildFrom(entries, moved)) return false;
  // Records of moved files go to their new areas after this area's lock is released.
  const uint32_t home = active_crc_;
  for (Entry& e : moved) {
    // Changes the active area, so CreateFILE below takes the lock of the target's index and writes
    // there.
    if (!SetBaseIndex(Long2Hex(e.target))) continue;
    CreateFILE(e.idx, e.hdr, e.description);
  }
  if (!moved.empty()) SetBaseIndex(Long2Hex(home));
  // RebuildFrom left the window empty; without this the new records would not be found.
  LoadIDX();
  return true;
}

bool GoFObj::RebuildFrom(const std::vector<Entry>& entries, std::vector<Entry>& moved) {
  // Held to the end of the rebuild, so writers that take this lock wait until the area is filled
  // again. The files are emptied in place and not replaced, because the lock belongs to the open
  // index file.
  FileLock lock(*idx_file_);
  if (!lock.Held()) return false;
  if (::ftruncate(idx_file_->Fd(), 0) != 0 || ::ftruncate(hdr_file_->Fd(), 0) != 0 ||
      ::ftruncate(txt_file_->Fd(), 0) != 0) {
    return false;
  }
  RefreshHeaders();  // header reads are bounded by the file's new size
  ClosePreview();
  const std::string prv = FindExisting(base_path_, base_name_ + ".PRV");
  if (!prv.empty()) ::unlink(prv.c_str());
  window_.clear();
  window_start_ = 0;

  // Each entry is copied because CreateLocked fills in its idx and hdr.
  for (Entry e : entries) {
    if (!SafeFileName(e.name)) continue;  // never a path outside the area
    const std::string source = FindExisting(base_files_, e.name);
    // The entry gets no new record, whether or not its file was found.
    if (e.action == "DELETE") {
      if (!source.empty()) ::unlink(source.c_str());
      continue;
    }
    if (e.action.rfind("MOVE,", 0) == 0) {
      // The handle follows the five characters of "MOVE,". A move that fails at any test below
      // falls through to CreateLocked, so the file keeps a record in this area.
      uint32_t target = 0;
      const auto area = ParseAreaHandle(e.action.substr(5), target)
                            ? std::find_if(areas_.begin(), areas_.end(),
                                           [&](const IndexStruct& a) { return a.Handle == target; })
                            : areas_.end();
      if (area != areas_.end() && target != active_crc_ && !source.empty()) {
        const std::string dir = AreaDirectory(area->FilePath, env_);
        const std::string on_disk = std::filesystem::path(source).filename().string();
        const std::string dest = dir + on_disk;
        // A file of that name in the target area is never overwritten, and the source is removed
        // only after a copy of equal size exists.
        if (!dir.empty() && FindExisting(dir, e.name).empty() &&
            CopyFiles(source, dest) == CopyResult::kCopied && SameSize(source, dest)) {
          ::unlink(source.c_str());
          e.target = target;
          // Only the file has moved so far; ImportAsciiList writes its record in the target area
          // later.
          moved.push_back(e);
          continue;
        }
      }
    }
    // Reached by any action other than a deletion or a completed move, and it does not ask whether
    // the file is on disk.
    CreateLocked(e.idx, e.hdr, e.description);
  }
  // Makes a new preview file in place of the one removed above.
  OpenPreview();
  return true;
}

}  // namespace tess
