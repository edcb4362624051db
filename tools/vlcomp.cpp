// vlcomp, the resource compiler: turns a source folder of designs, menu texts, icons and images
// into the compiled resources the host sends from COMPILEDDIR. See --help.
//
// What it writes, and why:
//   - each design (.DES) and menu text (.MNU), compressed, as NNNNNNNN.RES, and a line
//     "NAME=NNNNNNNN" in MENUIDX.RES, where NAME is the source's base name;
//   - each icon (HHHH.ICO, its name its 16-bit number) as it stands, listed "ICO=HHHH,HHHH";
//   - each image, compressed (the client runs DECOMP on it), as NNNNNNNN + its extension,
//     listed "IMG=NNNNNNNN.EXT";
//   - RESLIST.DAT with the ICO=, RES= and IMG= lines, last, so a host never lists a file that is
//     not there yet.
// A number is the CRC-32 of the compiled bytes, drawn again on a collision and never 0 (which
// ends the client's inventory lists) nor 1 (the menu index's own entry). So a changed resource
// gets a new number and a client that cached the old one fetches it again. Sources are taken in
// name order and every list is sorted, so the same sources always give the same bytes.
//
// Every source is checked before anything is written: a design must be made of design records,
// a menu's brackets must balance, a picture must begin with its format's signature, and a
// symbolic link may not lead out of the source folder. Every problem is reported, each with its
// file and line, and then nothing is written.
//
// A compile merges into what COMPILED already holds (another folder's resources, say): the
// folder's designs replace the index entries of the same names, its icons the icons of the same
// numbers, and everything else stays listed. Only the files of replaced entries are removed.
// --prune makes COMPILED hold exactly the folder's resources and removes every other compiled
// file.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cellrt/commands.h"
#include "cmdline/cmdline.h"
#include "common/atomic_file.h"
#include "common/config.h"
#include "common/crc.h"
#include "common/lz_decomp.h"
#include "common/lz_encode.h"
#include "common/menu_entries.h"
#include "common/paths.h"
#include "common/ramfile.h"
#include "common/shared_file.h"
#include "common/text.h"
#include "display/design_file.h"
#include "display/icon_library.h"
#include "platform/console.h"

namespace tess {
namespace {

// A resource's number from its eight hexadecimal digits.
uint32_t ResNumber(std::string_view hex) { return static_cast<uint32_t>(Hex2Long(hex)); }

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: vlcomp [--check] [--prune] SOURCE [COMPILED]\n"
    "       vlcomp [--check] [--prune] --cfg=HOME SOURCE\n"
    "       vlcomp --icons SOURCE OUTDIR\n"
    "\n"
    "Compiles the designs (.DES), menu texts (.MNU), icons (.ICO, named by their number in\n"
    "1 to 4 hexadecimal digits) and images (.BMP .GIF .JPG .JPEG .TIF .TIFF .CMP .PCX .PNG)\n"
    "of SOURCE into COMPILED, or into the COMPILEDDIR of HOME's VL_DIRS.INI: numbered\n"
    "compressed resources, MENUIDX.RES and RESLIST.DAT. Other files are skipped.\n"
    "\n"
    "Every source is checked first (design records, a menu's brackets, a picture's signature,\n"
    "no symbolic link out of SOURCE); on any problem each is reported and nothing is written.\n"
    "The resources of SOURCE are added to what COMPILED holds, replacing the designs and menus\n"
    "of the same names and the icons of the same numbers; nothing else is removed.\n"
    "\n"
    "  --prune    make COMPILED hold only what SOURCE compiles to: every other resource is\n"
    "             dropped from the lists and its file removed\n"
    "  --check    compile nothing; verify that COMPILED holds what compiling SOURCE would\n"
    "             leave there and that every compressed file decompresses to its source\n"
    "             (and warn, WARN lines, of a menu entry whose FUNC=( is no host command\n"
    "             or whose ACC=( is not a number)\n"
    "  --icons    build the icon libraries: for each folder NAME of SOURCE, NAME.NDX and\n"
    "             NAME.DAT in OUTDIR from its pictures (one text file per icon, named by\n"
    "             its 8-digit hexadecimal identifier: a line \"key C=N ...\" giving each\n"
    "             character's colour number, \".\" transparent, then 32 rows of 32)\n"
    "  --help     this text\n"
    "\n"
    "Exit: 0 done, 1 a source or check failed, 2 bad arguments.\n";

enum class Kind { kDesign, kMenu, kIcon, kImage };

struct Item {
  Kind kind;
  std::string source;    // the file in SOURCE
  std::string name;      // designs and menus: the index name; images: the extension (".BMP")
  std::string original;  // the source's bytes
  std::string compiled;  // what goes to disk
  uint32_t number = 0;
  std::string file;  // the compiled file's name
};

// What COMPILED lists before the compile.
struct Listed {
  std::map<std::string, uint32_t> index;     // design name -> resource number
  std::set<std::string> icons, res, imgs;    // the RESLIST.DAT lines, by kind
  std::map<uint32_t, std::string> numbered;  // resource or image number -> its file's name
};

struct Plan {
  std::vector<Item> items;
  std::string menu_index;
  std::string res_list;
  std::vector<std::string> errors;
  std::vector<std::string> skipped;
  std::set<std::string> named;    // the compiled files the new lists name (upper case)
  std::set<std::string> dropped;  // compiled files listed before and no longer
  int kept = 0;                   // entries of earlier compiles still listed
};

constexpr std::size_t kMenuIndexMax = 4096;  // the host holds the index in a RAM file this big
constexpr int kProblemsPerFile = 20;

std::string Hex8(uint32_t n) { return Long2Hex(n); }
std::string Hex4(uint32_t n) { return Word2Hex(static_cast<uint16_t>(n)); }

bool IsImageExt(std::string_view ext) {
  static const std::set<std::string, std::less<>> kExts = {".BMP",  ".GIF", ".JPG", ".JPEG", ".TIF",
                                                           ".TIFF", ".CMP", ".PCX", ".PNG"};
  return kExts.count(ext) > 0;
}

// The names of files vlcomp itself writes, so that --prune can remove the stale ones.
bool IsCompiledName(const std::string& upper) {
  const std::size_t dot = upper.find('.');
  if (dot == std::string::npos) return false;
  const std::string base = upper.substr(0, dot);
  const std::string ext = upper.substr(dot);
  if (ext == ".ICO") return base.size() == 4 && ParseHex(base).has_value();
  return base.size() == 8 && ParseHex(base).has_value() && (ext == ".RES" || IsImageExt(ext));
}

// A text for a message: printable bytes as they are, every other as \xNN.
std::string Visible(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 32 && c < 127) {
      out += ch;
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Source checks. Each gives its problems as (line, text); line 0 stands for the whole file.

struct Problem {
  int line;
  std::string text;
};

// The lines of a text, each without its LF; a last line without one is a line too.
struct Line {
  std::string_view text;
  bool ended = false;  // its LF is there
};
std::vector<Line> Lines(std::string_view bytes) {
  std::vector<Line> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t lf = bytes.find('\n', pos);
    if (lf == std::string_view::npos) {
      out.push_back({bytes.substr(pos), false});
      break;
    }
    out.push_back({bytes.substr(pos, lf - pos), true});
    pos = lf + 1;
  }
  return out;
}

// A line without the CR before its LF.
std::string_view Chomp(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Only the structure: every line one record, opened by a record code and ended by ESC CR LF
// (a record holds no byte below 32, so nothing inside one can look like its end).
std::vector<Problem> CheckDesign(std::string_view bytes) {
  static constexpr std::array<std::string_view, 18> kCodes = {"C",  "W",  "L",  "RE", "RF", "EE",
                                                              "EF", "FB", "FI", "FE", "TF", "TR",
                                                              "GI", "GM", "IB", "TB", "BC", "BR"};
  std::vector<Problem> out;
  const std::vector<Line> lines = Lines(bytes);
  if (lines.empty()) return {{1, "holds no design record"}};
  int number = 0;
  for (const Line& line : lines) {
    ++number;
    std::string_view rec = line.text;
    const bool ended = line.ended && rec.size() >= 2 && rec.substr(rec.size() - 2) == "\x1b\r";
    rec = ended ? rec.substr(0, rec.size() - 2) : Chomp(rec);
    if (rec.empty()) {
      out.push_back({number, "an empty line; each line is one design record"});
      continue;
    }
    const bool coded = std::any_of(kCodes.begin(), kCodes.end(), [&](std::string_view code) {
      return rec.substr(0, code.size()) == code;
    });
    if (!coded) {
      out.push_back({number, "\"" + Visible(rec.substr(0, 2)) +
                                 "\" is not a design record code (C W L RE RF EE EF FB FI FE "
                                 "TF TR GI GM IB TB BC BR)"});
      continue;
    }
    const auto control = std::find_if(rec.begin(), rec.end(),
                                      [](char c) { return static_cast<unsigned char>(c) < 32; });
    if (control != rec.end()) {
      out.push_back({number, "a control byte " + Visible(std::string_view(&*control, 1)) +
                                 " inside the record"});
      continue;
    }
    if (!ended) out.push_back({number, "the record is not ended by ESC CR LF"});
  }
  // Then as the designer reads it: every record whole and every value one a writer makes.
  for (const display::DesignProblem& p : display::ReadDesign(bytes).problems) {
    out.push_back({0, "byte offset " + std::to_string(p.offset) + ": " + p.what});
  }
  return out;
}

// The brackets of a menu text: a "[SECTION]" line, "(" ... ")" values, which do not nest (a
// value runs to the first ")"), and "[" ... "]" outside them, each closed on its own line.
// Inside a value any other character is text, and so is the quoted caption of a POPUP or
// MENUITEM line. Lines that begin with ";" are comments.
std::vector<Problem> CheckMenu(std::string_view bytes) {
  std::vector<Problem> out;
  int number = 0;
  for (const Line& each : Lines(bytes)) {
    ++number;
    const std::string_view line = Chomp(each.text);
    const std::string trimmed = String_Clean(line);
    if (trimmed.empty() || trimmed[0] == ';') continue;
    const std::string upper = String_UpCase(trimmed);
    const bool captioned = upper.rfind("POPUP", 0) == 0 || upper.rfind("MENUITEM", 0) == 0;
    const auto at = [&](std::size_t i) { return " (column " + std::to_string(i + 1) + ")"; };
    char open = 0;  // '(', '[' or '"' while one is open
    std::size_t opened = 0;
    bool bad = false;
    for (std::size_t i = 0; i < line.size() && !bad; ++i) {
      const char c = line[i];
      if (open == '"') {
        if (c == '"') open = 0;
      } else if (open == '(') {
        if (c == ')') {
          open = 0;
        } else if (c == '(') {
          out.push_back({number, "a \"(\" inside the value opened" + at(opened) +
                                     "; values do not nest (a value ends at the first \")\")"});
          bad = true;
        }
      } else if (open == '[') {
        if (c == ']') {
          open = 0;
        } else if (c == '[' || c == '(' || c == ')') {
          out.push_back({number, std::string("a \"") + c + "\" inside the \"[\"" + at(opened)});
          bad = true;
        }
      } else if (c == '(' || c == '[' || (c == '"' && captioned)) {
        open = c;
        opened = i;
      } else if (c == ')' || c == ']') {
        out.push_back({number, std::string("a \"") + c + "\" that closes nothing" + at(i)});
        bad = true;
      }
    }
    if (!bad && open != 0) {
      const char* closer = open == '(' ? ")" : open == '[' ? "]" : "\"";
      out.push_back({number, std::string("the \"") + open + "\"" + at(opened) +
                                 " is not closed by \"" + closer + "\" on its line"});
    }
  }
  return out;
}

// A picture's first bytes: its format's signature.
std::vector<Problem> CheckPicture(std::string_view ext, std::string_view bytes) {
  struct Format {
    std::string_view ext;
    std::string_view name;
    std::vector<std::string_view> signatures;
  };
  using namespace std::string_view_literals;
  static const std::vector<Format> kFormats = {
      {".BMP", "BMP", {"BM"sv}},
      {".GIF", "GIF", {"GIF87a"sv, "GIF89a"sv}},
      {".PCX", "PCX", {"\x0A"sv}},
      {".JPG", "JPEG", {"\xFF\xD8\xFF"sv}},
      {".JPEG", "JPEG", {"\xFF\xD8\xFF"sv}},
      {".TIF", "TIFF", {"II*\0"sv, "MM\0*"sv}},
      {".TIFF", "TIFF", {"II*\0"sv, "MM\0*"sv}},
      {".PNG", "PNG", {"\x89PNG\r\n\x1A\n"sv}},
      {".CMP", "CMP", {"LEAD"sv, "LTRI"sv}},
  };
  for (const Format& f : kFormats) {
    if (f.ext != ext) continue;
    for (const std::string_view sig : f.signatures) {
      if (bytes.substr(0, sig.size()) == sig) return {};
    }
    std::string want;
    for (const std::string_view sig : f.signatures) {
      want += (want.empty() ? "\"" : " or \"") + Visible(sig) + "\"";
    }
    return {{1, "not a " + std::string(f.name) + " picture: it begins with \"" +
                    Visible(bytes.substr(0, 8)) + "\", not " + want}};
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// What COMPILED lists now.

void ReadListed(const std::string& target, Listed& listed, std::vector<std::string>& errors) {
  const auto load = [&](std::string_view name, std::string& bytes) {
    const std::string path = FindExisting(target, name);
    return !path.empty() && ReadWholeFile(path, bytes);
  };
  const auto bad = [&](std::string_view file, int line, const std::string& why) {
    errors.push_back(target + std::string(file) + ":" + std::to_string(line) + ": " + why +
                     "; --prune rebuilds it from SOURCE alone");
  };
  std::string bytes;
  if (load("MENUIDX.RES", bytes)) {
    int number = 0;
    for (const Line& each : Lines(bytes)) {
      ++number;
      const std::string_view line = Chomp(each.text);
      if (String_Clean(line).empty()) continue;
      const std::size_t eq = line.find('=');
      const std::string name = eq == std::string::npos ? "" : String_Clean(line.substr(0, eq));
      const std::string num =
          eq == std::string::npos ? "" : String_UpCase(String_Clean(line.substr(eq + 1)));
      if (name.empty() || num.size() != 8 || !ParseHex(num).has_value()) {
        bad("MENUIDX.RES", number, "not a NAME=NUMBER line");
        continue;
      }
      listed.index[String_UpCase(name)] = ResNumber(num);
      listed.numbered[ResNumber(num)] = num + ".RES";
    }
  }
  bytes.clear();
  if (load("RESLIST.DAT", bytes)) {
    int number = 0;
    for (const Line& each : Lines(bytes)) {
      ++number;
      const std::string line = String_Clean(Chomp(each.text));
      if (line.empty()) continue;
      const std::string key = line.substr(0, 4);
      const std::string value = line.substr(std::min<std::size_t>(4, line.size()));
      const std::size_t comma = value.find(',');
      if (key == "ICO=" && comma != std::string::npos &&
          ParseHex(String_Clean(value.substr(0, comma))).has_value() &&
          ParseHex(String_UpCase(String_Clean(value.substr(comma + 1)))).has_value()) {
        listed.icons.insert(line);
      } else if (key == "RES=" && value.size() == 8 && ParseHex(value).has_value()) {
        listed.res.insert(line);
        listed.numbered[ResNumber(value)] = value + ".RES";
      } else if (key == "IMG=" && value.size() > 8 && ParseHex(value.substr(0, 8)).has_value()) {
        listed.imgs.insert(line);
        listed.numbered[ResNumber(value.substr(0, 8))] = value;
      } else {
        bad("RESLIST.DAT", number, "not an ICO=, RES= or IMG= line");
      }
    }
  }
}

// Numbers every compiled content: its CRC-32, redrawn while it is 0, 1, held by another
// content of this compile or by a different file that COMPILED lists.
class Numbering {
 public:
  using HeldElsewhere = std::function<bool(uint32_t, const std::string&)>;
  explicit Numbering(HeldElsewhere held) : held_(std::move(held)) {}
  uint32_t For(const std::string& compiled) {
    if (auto it = by_content_.find(compiled); it != by_content_.end()) return it->second;
    uint32_t n = CrcUpdate(kIdentifierCrcStart, compiled.data(), compiled.size());
    while (n <= 1 || taken_.count(n) > 0 || held_(n, compiled)) {
      n = Add_CRC_32(0xA5, n ^ 0x5A5A5A5Au);
    }
    taken_.insert(n);
    by_content_.emplace(compiled, n);
    return n;
  }

 private:
  HeldElsewhere held_;
  std::map<std::string, uint32_t> by_content_;
  std::set<uint32_t> taken_;
};

bool IsInside(const fs::path& path, const fs::path& dir) {
  const fs::path rel = path.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != "..";
}

Plan MakePlan(const std::string& source_dir, const std::string& target, bool prune) {
  Plan plan;
  std::vector<std::pair<std::string, std::string>> files;  // upper name, name on disk
  std::error_code ec;
  const fs::path inside = fs::canonical(source_dir, ec);
  for (const auto& e : fs::directory_iterator(source_dir, ec)) {
    std::error_code fec;
    if (!e.is_regular_file(fec) && !e.is_symlink(fec)) continue;
    const std::string name = e.path().filename().string();
    files.emplace_back(String_UpCase(name), name);
  }
  if (ec) plan.errors.push_back("cannot read " + source_dir);
  std::sort(files.begin(), files.end());

  Listed listed;
  if (!prune) ReadListed(target, listed, plan.errors);
  // The numbers that stay taken whatever this compile does: those of the entries it does not
  // replace. A new content may take one only when it is that very file's content.
  std::set<std::string> folder_names;
  for (const auto& [upper, name] : files) {
    const std::size_t dot = upper.rfind('.');
    if (dot != std::string::npos && (upper.substr(dot) == ".DES" || upper.substr(dot) == ".MNU")) {
      folder_names.insert(upper.substr(0, dot));
    }
  }
  std::map<uint32_t, std::string> kept_numbers;  // number -> its file
  std::set<uint32_t> indexed_before;
  for (const auto& [name, number] : listed.index) indexed_before.insert(number);
  for (const auto& [name, number] : listed.index) {
    if (folder_names.count(name) == 0) kept_numbers[number] = Hex8(number) + ".RES";
  }
  for (const std::string& line : listed.res) {
    const uint32_t number = ResNumber(line.substr(4));
    if (indexed_before.count(number) == 0) kept_numbers[number] = line.substr(4) + ".RES";
  }
  for (const std::string& line : listed.imgs) {
    kept_numbers[ResNumber(line.substr(4, 8))] = line.substr(4);
  }
  Numbering numbers([&](uint32_t n, const std::string& compiled) {
    const auto it = kept_numbers.find(n);
    if (it == kept_numbers.end()) return false;
    std::string bytes;
    const std::string path = FindExisting(target, it->second);
    return path.empty() || !ReadWholeFile(path, bytes) || bytes != compiled;
  });

  std::map<std::string, std::string> design_names;  // index name -> source
  std::map<uint32_t, std::string> icon_numbers;
  for (const auto& [upper, name] : files) {
    const std::string path = source_dir + name;
    const std::size_t dot = upper.rfind('.');
    const std::string base = dot == std::string::npos ? upper : upper.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : upper.substr(dot);
    Item item;
    item.source = name;
    if (ext == ".DES" || ext == ".MNU") {
      item.kind = ext == ".DES" ? Kind::kDesign : Kind::kMenu;
      item.name = base;
    } else if (ext == ".ICO") {
      item.kind = Kind::kIcon;
    } else if (IsImageExt(ext)) {
      item.kind = Kind::kImage;
      item.name = ext;
    } else {
      std::error_code fec;
      if (fs::is_regular_file(path, fec)) plan.skipped.push_back(name);
      continue;
    }
    // A link may point at another source, never out of the folder: whatever it names is sent
    // to every caller.
    std::error_code lec;
    if (fs::is_symlink(fs::symlink_status(path, lec))) {
      const fs::path to = fs::canonical(path, lec);
      if (lec) {
        plan.errors.push_back(path + ": a symbolic link to nothing");
        continue;
      }
      if (inside.empty() || !IsInside(to, inside)) {
        plan.errors.push_back(path + ": a symbolic link to " + to.string() +
                              ", outside the source folder: refused");
        continue;
      }
      if (!fs::is_regular_file(to, lec)) continue;
    }
    if (!ReadWholeFile(path, item.original)) {
      plan.errors.push_back(path + ": cannot be read");
      continue;
    }
    std::vector<Problem> problems;
    if (item.kind == Kind::kDesign) problems = CheckDesign(item.original);
    if (item.kind == Kind::kMenu) problems = CheckMenu(item.original);
    if (item.kind == Kind::kImage) problems = CheckPicture(ext, item.original);
    for (std::size_t i = 0; i < problems.size() && i < kProblemsPerFile; ++i) {
      const std::string where =
          problems[i].line > 0 ? ":" + std::to_string(problems[i].line) : std::string();
      plan.errors.push_back(path + where + ": " + problems[i].text);
    }
    if (problems.size() > kProblemsPerFile) {
      plan.errors.push_back(path + ": " + std::to_string(problems.size() - kProblemsPerFile) +
                            " more problems");
    }
    if (!problems.empty()) continue;
    switch (item.kind) {
      case Kind::kDesign:
      case Kind::kMenu:
        if (base.empty() || base.find_first_of("= \t") != std::string::npos) {
          plan.errors.push_back(path + ": a design name may hold no blank and no \"=\"");
          continue;
        }
        if (auto [it, fresh] = design_names.emplace(base, name); !fresh) {
          plan.errors.push_back(path + ": the name " + base + " is taken by " + it->second);
          continue;
        }
        item.compiled = LZ_Encode(item.original);
        item.number = numbers.For(item.compiled);
        item.file = Hex8(item.number) + ".RES";
        break;
      case Kind::kIcon: {
        if (base.size() > 4 || !ParseHex(base).has_value() || Hex2Word(base) == 0) {
          plan.errors.push_back(path + ": an icon is named by its number, 1 to FFFF in hex");
          continue;
        }
        item.number = Hex2Word(base);
        if (auto [it, fresh] = icon_numbers.emplace(item.number, name); !fresh) {
          plan.errors.push_back(path + ": icon " + Hex4(item.number) + " is also " + it->second);
          continue;
        }
        item.compiled = item.original;
        item.file = Hex4(item.number) + ".ICO";
        break;
      }
      case Kind::kImage:
        item.compiled = LZ_Encode(item.original);
        item.number = numbers.For(item.compiled);
        item.file = Hex8(item.number) + ext;
        break;
    }
    plan.items.push_back(std::move(item));
  }

  // The lists: what was listed and this folder does not replace, then the folder's own.
  std::map<std::string, uint32_t> index;
  std::set<std::string> icons, imgs;
  for (const auto& [name, number] : listed.index) {
    if (design_names.count(name) == 0) index.emplace(name, number);
  }
  for (const std::string& line : listed.icons) {
    const std::string num = String_Clean(line.substr(4, line.find(',') - 4));
    if (!ParseHex(num).has_value() || icon_numbers.count(Hex2Word(num)) == 0) icons.insert(line);
  }
  imgs = listed.imgs;
  plan.kept = static_cast<int>(index.size() + icons.size() + imgs.size());
  for (const Item& it : plan.items) {
    switch (it.kind) {
      case Kind::kDesign:
      case Kind::kMenu:
        index[it.name] = it.number;
        break;
      case Kind::kIcon:
        icons.insert("ICO=" + Hex4(it.number) + "," + Hex4(it.number));
        break;
      case Kind::kImage:
        if (!imgs.insert("IMG=" + it.file).second) --plan.kept;  // the same picture again
        break;
    }
  }
  std::set<std::string> res;
  for (const auto& [name, number] : index) res.insert("RES=" + Hex8(number));
  // A RES= line that no index entry named stays, as it is not this compile's to judge.
  for (const std::string& line : listed.res) {
    if (indexed_before.count(ResNumber(line.substr(4))) == 0) res.insert(line);
  }

  for (const auto& [name, number] : index) plan.menu_index += name + "=" + Hex8(number) + "\r\n";
  if (plan.menu_index.size() > kMenuIndexMax) {
    plan.errors.push_back("the menu index would hold " + std::to_string(plan.menu_index.size()) +
                          " bytes, more than the host's " + std::to_string(kMenuIndexMax));
  }
  for (const auto* list : {&icons, &res, &imgs}) {
    for (const auto& line : *list) plan.res_list += line + "\r\n";
  }

  // The files the new lists name, and those listed before that they no longer name.
  const auto icon_file = [](const std::string& line) {
    return String_UpCase(String_Clean(line.substr(line.find(',') + 1))) + ".ICO";
  };
  for (const auto& line : icons) plan.named.insert(icon_file(line));
  for (const auto& line : res) plan.named.insert(line.substr(4) + ".RES");
  for (const auto& line : imgs) plan.named.insert(String_UpCase(line.substr(4)));
  for (const auto& line : listed.icons) {
    if (plan.named.count(icon_file(line)) == 0) plan.dropped.insert(icon_file(line));
  }
  for (const auto& [number, file] : listed.numbered) {
    if (plan.named.count(String_UpCase(file)) == 0) plan.dropped.insert(String_UpCase(file));
  }
  return plan;
}

std::string Counted(int n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string Summary(const Plan& plan) {
  int designs = 0, menus = 0, icons = 0, images = 0;
  for (const Item& it : plan.items) {
    switch (it.kind) {
      case Kind::kDesign:
        ++designs;
        break;
      case Kind::kMenu:
        ++menus;
        break;
      case Kind::kIcon:
        ++icons;
        break;
      case Kind::kImage:
        ++images;
        break;
    }
  }
  std::string out;
  const auto add = [&](int n, std::string_view one, std::string_view many) {
    if (n == 0) return;
    out += (out.empty() ? "" : ", ") + Counted(n, one, many);
  };
  add(designs, "design", "designs");
  add(menus, "menu", "menus");
  add(icons, "icon", "icons");
  add(images, "image", "images");
  return out.empty() ? "no resources" : out;
}

int Compile(const Plan& plan, const std::string& target, bool prune) {
  if (!CreatePath(target)) {
    std::fprintf(stderr, "vlcomp: cannot create %s\n", target.c_str());
    return 1;
  }
  std::set<std::string> written;
  const auto put = [&](const std::string& name, std::string_view bytes) {
    // An existing file of the same name in another letter case is replaced, not doubled.
    const std::string path = CreateName(target, name);
    if (path.empty() || !ReplaceFile(path, bytes)) {
      std::fprintf(stderr, "vlcomp: cannot write %s%s\n", target.c_str(), name.c_str());
      return false;
    }
    written.insert(String_UpCase(fs::path(path).filename().string()));
    return true;
  };
  for (const Item& it : plan.items) {
    if (!put(it.file, it.compiled)) return 1;
  }
  if (!put("MENUIDX.RES", plan.menu_index) || !put("RESLIST.DAT", plan.res_list)) return 1;

  // The files of replaced entries; with --prune, every compiled file the lists do not name.
  std::error_code ec;
  int removed = 0;
  for (const auto& e : fs::directory_iterator(target, ec)) {
    const std::string upper = String_UpCase(e.path().filename().string());
    if (!e.is_regular_file(ec) || written.count(upper) > 0 || plan.named.count(upper) > 0) {
      continue;
    }
    const bool stale = prune ? IsCompiledName(upper) : plan.dropped.count(upper) > 0;
    if (stale && fs::remove(e.path(), ec)) ++removed;
  }

  std::string extra;
  if (plan.kept > 0) extra += Counted(plan.kept, "earlier entry", "earlier entries") + " kept";
  if (removed > 0) {
    extra +=
        (extra.empty() ? "" : ", ") + Counted(removed, "stale file", "stale files") + " removed";
  }
  std::printf("vlcomp: %s -> %s%s\n", Summary(plan).c_str(), target.c_str(),
              extra.empty() ? "" : (" (" + extra + ")").c_str());
  return 0;
}

// What --check warns about in a menu's entries (lines after "[DATA]"): a function that is no
// host command (the host opens nothing for it) and an ACC=( that is not a number (it reads as
// 0, open to everyone). Warnings do not change the exit status.
int WarnEntries(const std::string& source, std::string_view menu) {
  constexpr std::string_view kHostCommands[] = {
      kCmdSysTree,  kCmdUserPref, kCmdRecvQueue,  kCmdComment,    kCmdMsgList,
      kCmdFileList, kCmdWhosOn,   kCmdWhoCalled,  kCmdBulletin,   kCmdTemplate,
      kCmdMailbox,  kCmdExtDll,   kCmdNameServer, kCmdSystemHalt, "FOLDER"};
  int warnings = 0;
  int number = 0;
  bool data = false;
  ForEachLine(menu, [&](std::string_view line) {
    ++number;
    if (!data) {
      data = line.find("[DATA]") != std::string_view::npos;
      return;
    }
    const std::vector<MenuEntry> one = MenuEntries("[DATA]\n" + std::string(line));
    if (one.empty()) return;
    const MenuEntry& e = one.front();
    const auto warn = [&](const std::string& what) {
      std::printf("WARN %s:%d: %s\n", source.c_str(), number, what.c_str());
      ++warnings;
    };
    if (!e.func.empty() && std::find(std::begin(kHostCommands), std::end(kHostCommands), e.func) ==
                               std::end(kHostCommands)) {
      warn("FUNC=(" + e.func + ") is no host command");
    }
    if (!e.acc.empty() && !IsLevelText(e.acc)) warn("ACC=(" + e.acc + ") is not a number");
  });
  return warnings;
}

int Check(const Plan& plan, const std::string& target) {
  int bad = 0;
  const auto fail = [&](const std::string& what) {
    std::printf("BAD %s\n", what.c_str());
    ++bad;
  };
  const auto load = [&](const std::string& name, std::string& bytes) {
    const std::string path = FindExisting(target, name);
    return !path.empty() && ReadWholeFile(path, bytes);
  };
  for (const Item& it : plan.items) {
    if (it.kind == Kind::kMenu) WarnEntries(it.source, it.original);
    std::string bytes;
    if (!load(it.file, bytes)) {
      fail(it.file + " (" + it.source + "): missing");
      continue;
    }
    if (it.kind == Kind::kIcon) {
      if (bytes != it.original) fail(it.file + " (" + it.source + "): differs from its source");
      continue;
    }
    std::string plain;
    if (LZ_DecodeBytes(bytes, plain) != LzResult::kOk || plain != it.original) {
      fail(it.file + " (" + it.source + "): does not decompress to its source");
    }
  }
  for (const auto& [name, want] :
       {std::pair<std::string, const std::string*>{"MENUIDX.RES", &plan.menu_index},
        {"RESLIST.DAT", &plan.res_list}}) {
    std::string bytes;
    if (!load(name, bytes)) {
      fail(name + ": missing");
    } else if (bytes != *want) {
      fail(name + ": differs from what the sources give");
    }
  }
  if (bad == 0) std::printf("vlcomp: %s check out\n", Summary(plan).c_str());
  return bad == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// Icon libraries from their artwork: one folder per library, one text file per icon.

// One picture's text: "key C=N ..." (each character's colour number, 0 to 254; "." is always
// transparent), then 32 rows of 32 characters. The faults, each named, go to `errors`.
bool ParseIconText(const std::string& file, std::string_view text, display::IconPixels* px,
                   std::vector<std::string>& errors) {
  std::vector<std::string_view> lines;
  ForEachLine(text, [&](std::string_view line) { lines.push_back(line); });
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  const size_t before = errors.size();
  std::array<int, 256> colour;
  colour.fill(-1);
  colour['.'] = display::kTransparent;
  if (lines.empty() || lines[0].substr(0, 4) != "key ") {
    errors.push_back(file + ":1: the first line is not the key (\"key C=N ...\")");
    return false;
  }
  std::string_view key = lines[0].substr(4);
  while (!key.empty()) {
    const size_t blank = key.find(' ');
    const std::string_view pair = key.substr(0, blank);
    key = blank == std::string_view::npos ? std::string_view() : key.substr(blank + 1);
    if (pair.empty()) continue;
    int n = -1;
    if (pair.size() >= 3 && pair[1] == '=' && pair[0] != '.' &&
        pair.find_first_not_of("0123456789", 2) == std::string_view::npos && pair.size() <= 5) {
      n = std::stoi(std::string(pair.substr(2)));
    }
    if (n < 0 || n > 254) {
      errors.push_back(file + ":1: \"" + std::string(pair) +
                       "\" is not a character and a colour number from 0 to 254");
      continue;
    }
    colour[static_cast<unsigned char>(pair[0])] = n;
  }
  if (lines.size() != 33) {
    errors.push_back(file + ": " + std::to_string(lines.size() - 1) +
                     " rows; a picture is 32 rows of 32");
  }
  for (size_t y = 1; y < lines.size() && y <= 32; ++y) {
    if (lines[y].size() != 32) {
      errors.push_back(file + ":" + std::to_string(y + 1) + ": " + std::to_string(lines[y].size()) +
                       " characters; a row is 32");
      continue;
    }
    for (size_t x = 0; x < 32; ++x) {
      const int c = colour[static_cast<unsigned char>(lines[y][x])];
      if (c < 0) {
        errors.push_back(file + ":" + std::to_string(y + 1) + ": the character \"" +
                         Visible(lines[y].substr(x, 1)) + "\" (column " + std::to_string(x + 1) +
                         ") is not in the key");
        break;
      }
      (*px)[(y - 1) * 32 + x] = static_cast<uint8_t>(c);
    }
  }
  return errors.size() == before;
}

int BuildIcons(const std::string& source, const std::string& out) {
  std::vector<std::string> errors;
  std::map<std::string, std::vector<display::IconSource>> libraries;
  std::map<uint32_t, std::string> ids;  // identifiers are unique across the libraries
  std::error_code ec;
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(source, ec)) {
    if (e.is_directory(ec)) folders.push_back(e.path());
  }
  std::sort(folders.begin(), folders.end());
  if (folders.empty()) errors.push_back(source + ": holds no library folder");
  for (const fs::path& folder : folders) {
    const std::string name = String_UpCase(folder.filename().string());
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      if (e.is_regular_file(ec)) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());  // records follow the file-name order
    auto& icons = libraries[name];
    for (const fs::path& f : files) {
      const std::string path = f.string();
      const std::string stem = f.stem().string();
      if (stem.size() != 8 ||
          stem.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        errors.push_back(path + ": the name is not an identifier of 8 hexadecimal digits");
        continue;
      }
      const auto id = static_cast<uint32_t>(std::stoul(stem, nullptr, 16));
      if (id == 0) {
        errors.push_back(path + ": the identifier 00000000 names no icon");
        continue;
      }
      if (auto [it, fresh] = ids.emplace(id, path); !fresh) {
        errors.push_back(path + ": the identifier " + Long2Hex(id) + " is taken by " + it->second);
        continue;
      }
      std::string text;
      if (!ReadWholeFile(path, text)) {
        errors.push_back(path + ": cannot be read");
        continue;
      }
      display::IconSource icon;
      icon.id = id;
      if (!ParseIconText(path, text, &icon.data4, errors)) continue;
      icon.data8 = icon.data4;  // one picture for every depth
      icons.push_back(icon);
    }
  }
  if (!errors.empty()) {
    for (const auto& e : errors) std::fprintf(stderr, "vlcomp: %s\n", e.c_str());
    std::fprintf(stderr, "vlcomp: %s; nothing written\n",
                 Counted(static_cast<int>(errors.size()), "problem", "problems").c_str());
    return 1;
  }
  fs::create_directories(out, ec);
  for (const auto& [name, icons] : libraries) {
    std::string error;
    if (!display::WriteIconLibrary(out, name, icons, &error)) {
      std::fprintf(stderr, "vlcomp: %s\n", error.c_str());
      return 1;
    }
    std::printf("vlcomp: %s: %s\n", name.c_str(),
                Counted(static_cast<int>(icons.size()), "icon", "icons").c_str());
  }
  return 0;
}

int Usage(std::FILE* to, int code) {
  std::fputs(kUsage, to);
  return code;
}

int Main(int argc, char** argv) {
  bool check = false;
  bool prune = false;
  bool icons = false;
  std::string home;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return Usage(stdout, 0);
    if (arg == "--check") {
      check = true;
    } else if (arg == "--prune") {
      prune = true;
    } else if (arg == "--icons") {
      icons = true;
    } else if (arg.rfind("--cfg=", 0) == 0) {
      home = arg.substr(6);
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "vlcomp: unknown option %s\n", arg.c_str());
      return Usage(stderr, 2);
    } else {
      paths.push_back(arg);
    }
  }
  if (icons) {
    if (paths.size() != 2 || check || prune || !home.empty()) return Usage(stderr, 2);
    return BuildIcons(paths[0], paths[1]);
  }
  if (paths.empty() || paths.size() > 2 || (paths.size() == 2) == !home.empty()) {
    return Usage(stderr, 2);
  }
  const std::string source = WithSlash(paths[0]);
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "vlcomp: %s is not a folder\n", paths[0].c_str());
    return 2;
  }
  std::string target;
  if (paths.size() == 2) {
    target = WithSlash(paths[1]);
  } else {
    platform::StderrConsole console("vlcomp");
    RamFileTable ram(console);
    VlConfig config(ram, console);
    config.SetHome(WithSlash(home));
    config.Load_VL_INI();
    target = config.VL_GetDir("COMPILEDDIR");
    if (target.empty()) {
      std::fprintf(stderr, "vlcomp: %s names no COMPILEDDIR\n", home.c_str());
      return 2;
    }
  }

  const Plan plan = MakePlan(source, target, prune);
  for (const auto& name : plan.skipped) std::printf("skipped %s\n", name.c_str());
  if (!plan.errors.empty()) {
    for (const auto& e : plan.errors) std::fprintf(stderr, "vlcomp: %s\n", e.c_str());
    std::fprintf(stderr, "vlcomp: %s; nothing written\n",
                 Counted(static_cast<int>(plan.errors.size()), "problem", "problems").c_str());
    return 1;
  }
  return check ? Check(plan, target) : Compile(plan, target, prune);
}

}  // namespace
}  // namespace tess

int main(int argc, char** argv) { return tess::Main(argc, argv); }
