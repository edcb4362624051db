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
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cmdline/cmdline.h"
#include "common/atomic_file.h"
#include "common/config.h"
#include "common/crc.h"
#include "common/lz_decomp.h"
#include "common/lz_encode.h"
#include "common/paths.h"
#include "common/ramfile.h"
#include "common/shared_file.h"
#include "common/text.h"
#include "platform/console.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: vlcomp [--check] SOURCE [COMPILED]\n"
    "       vlcomp [--check] --cfg=HOME SOURCE\n"
    "\n"
    "Compiles the designs (.DES), menu texts (.MNU), icons (.ICO, named by their number in\n"
    "1 to 4 hexadecimal digits) and images (.BMP .GIF .JPG .JPEG .TIF .TIFF .CMP .PCX .PNG)\n"
    "of SOURCE into COMPILED, or into the COMPILEDDIR of HOME's VL_DIRS.INI: numbered\n"
    "compressed resources, MENUIDX.RES and RESLIST.DAT. Other files are skipped.\n"
    "\n"
    "  --check    compile nothing; verify that COMPILED holds exactly what SOURCE compiles\n"
    "             to and that every compressed file decompresses to its source\n"
    "  --help     this text\n"
    "\n"
    "Exit: 0 done, 1 a source or check failed, 2 bad arguments.\n";

enum class Kind { kDesign, kIcon, kImage };

struct Item {
  Kind kind;
  std::string source;    // the file in SOURCE
  std::string name;      // designs: the index name; images: the extension (".BMP")
  std::string original;  // the source's bytes
  std::string compiled;  // what goes to disk
  uint32_t number = 0;
  std::string file;  // the compiled file's name
};

struct Plan {
  std::vector<Item> items;
  std::string menu_index;
  std::string res_list;
  std::vector<std::string> errors;
  std::vector<std::string> skipped;
};

std::string Hex8(uint32_t n) { return Long2Hex(n); }
std::string Hex4(uint32_t n) { return Word2Hex(static_cast<uint16_t>(n)); }

bool IsImageExt(std::string_view ext) {
  static const std::set<std::string, std::less<>> kExts = {".BMP",  ".GIF", ".JPG", ".JPEG", ".TIF",
                                                           ".TIFF", ".CMP", ".PCX", ".PNG"};
  return kExts.count(ext) > 0;
}

// The names of files vlcomp itself writes, so that a recompile can remove the stale ones.
bool IsCompiledName(const std::string& upper) {
  const std::size_t dot = upper.find('.');
  if (dot == std::string::npos) return false;
  const std::string base = upper.substr(0, dot);
  const std::string ext = upper.substr(dot);
  if (ext == ".ICO") return base.size() == 4 && ParseHex(base).has_value();
  return base.size() == 8 && ParseHex(base).has_value() && (ext == ".RES" || IsImageExt(ext));
}

// Numbers every compiled content: its CRC-32, redrawn while it is 0, 1 or held by another.
class Numbering {
 public:
  uint32_t For(const std::string& compiled) {
    if (auto it = by_content_.find(compiled); it != by_content_.end()) return it->second;
    uint32_t n = CrcUpdate(kIdentifierCrcStart, compiled.data(), compiled.size());
    while (n <= 1 || taken_.count(n) > 0) n = Add_CRC_32(0xA5, n ^ 0x5A5A5A5Au);
    taken_.insert(n);
    by_content_.emplace(compiled, n);
    return n;
  }

 private:
  std::map<std::string, uint32_t> by_content_;
  std::set<uint32_t> taken_;
};

Plan MakePlan(const std::string& source_dir) {
  Plan plan;
  std::vector<std::pair<std::string, std::string>> files;  // upper name, name on disk
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(source_dir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    const std::string name = e.path().filename().string();
    files.emplace_back(String_UpCase(name), name);
  }
  if (ec) plan.errors.push_back("cannot read " + source_dir);
  std::sort(files.begin(), files.end());

  Numbering numbers;
  std::map<std::string, std::string> design_names;  // index name -> source
  std::map<uint32_t, std::string> icon_numbers;
  for (const auto& [upper, name] : files) {
    const std::size_t dot = upper.rfind('.');
    const std::string base = dot == std::string::npos ? upper : upper.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : upper.substr(dot);
    Item item;
    item.source = name;
    if (ext == ".DES" || ext == ".MNU") {
      item.kind = Kind::kDesign;
      item.name = base;
    } else if (ext == ".ICO") {
      item.kind = Kind::kIcon;
    } else if (IsImageExt(ext)) {
      item.kind = Kind::kImage;
      item.name = ext;
    } else {
      plan.skipped.push_back(name);
      continue;
    }
    if (!ReadWholeFile(source_dir + name, item.original)) {
      plan.errors.push_back(name + ": cannot be read");
      continue;
    }
    switch (item.kind) {
      case Kind::kDesign:
        if (base.empty() || base.find_first_of("= \t") != std::string::npos) {
          plan.errors.push_back(name + ": a design name may hold no blank and no \"=\"");
          continue;
        }
        if (auto [it, fresh] = design_names.emplace(base, name); !fresh) {
          plan.errors.push_back(name + ": the name " + base + " is taken by " + it->second);
          continue;
        }
        item.compiled = LZ_Encode(item.original);
        item.number = numbers.For(item.compiled);
        item.file = Hex8(item.number) + ".RES";
        break;
      case Kind::kIcon: {
        if (base.size() > 4 || !ParseHex(base).has_value() || Hex2Word(base) == 0) {
          plan.errors.push_back(name + ": an icon is named by its number, 1 to FFFF in hex");
          continue;
        }
        item.number = Hex2Word(base);
        if (auto [it, fresh] = icon_numbers.emplace(item.number, name); !fresh) {
          plan.errors.push_back(name + ": icon " + Hex4(item.number) + " is also " + it->second);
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

  // The lists, each sorted so that the output does not depend on the directory's order.
  std::vector<std::string> index, icons, res, imgs;
  for (const Item& it : plan.items) {
    switch (it.kind) {
      case Kind::kDesign:
        index.push_back(it.name + "=" + Hex8(it.number));
        res.push_back("RES=" + Hex8(it.number));
        break;
      case Kind::kIcon:
        icons.push_back("ICO=" + Hex4(it.number) + "," + Hex4(it.number));
        break;
      case Kind::kImage:
        imgs.push_back("IMG=" + it.file);
        break;
    }
  }
  for (auto* list : {&index, &icons, &res, &imgs}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  for (const auto& line : index) plan.menu_index += line + "\r\n";
  for (const auto* list : {&icons, &res, &imgs}) {
    for (const auto& line : *list) plan.res_list += line + "\r\n";
  }
  return plan;
}

int Compile(const Plan& plan, const std::string& target) {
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

  // What an earlier compile left and nothing lists any more.
  std::error_code ec;
  int removed = 0;
  for (const auto& e : fs::directory_iterator(target, ec)) {
    const std::string upper = String_UpCase(e.path().filename().string());
    if (e.is_regular_file(ec) && IsCompiledName(upper) && written.count(upper) == 0) {
      if (fs::remove(e.path(), ec)) ++removed;
    }
  }

  int designs = 0, icons = 0, images = 0;
  for (const Item& it : plan.items) {
    (it.kind == Kind::kDesign ? designs : it.kind == Kind::kIcon ? icons : images) += 1;
  }
  std::printf("vlcomp: %d designs, %d icons, %d images -> %s (%d stale removed)\n", designs, icons,
              images, target.c_str(), removed);
  return 0;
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
  if (bad == 0) std::printf("vlcomp: %zu resources check out\n", plan.items.size());
  return bad == 0 ? 0 : 1;
}

int Usage(std::FILE* to, int code) {
  std::fputs(kUsage, to);
  return code;
}

int Main(int argc, char** argv) {
  bool check = false;
  std::string home;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return Usage(stdout, 0);
    if (arg == "--check") {
      check = true;
    } else if (arg.rfind("--cfg=", 0) == 0) {
      home = arg.substr(6);
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "vlcomp: unknown option %s\n", arg.c_str());
      return Usage(stderr, 2);
    } else {
      paths.push_back(arg);
    }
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

  const Plan plan = MakePlan(source);
  for (const auto& name : plan.skipped) std::printf("skipped %s\n", name.c_str());
  if (!plan.errors.empty()) {
    for (const auto& e : plan.errors) std::fprintf(stderr, "vlcomp: %s\n", e.c_str());
    return 1;
  }
  return check ? Check(plan, target) : Compile(plan, target);
}

}  // namespace
}  // namespace tess

int main(int argc, char** argv) { return tess::Main(argc, argv); }
