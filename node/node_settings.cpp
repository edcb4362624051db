/*
 * Turns the node's two start-up inputs, its argument list and its extracted configuration section,
 * into plain structs. Run parses the arguments first, because the section name they yield selects
 * the text that ParseNodeSection reads. Nothing here checks that the section exists; Run does that
 * between the two calls.
 */
#include "node/node_settings.h"

#include "cmdline/cmdline.h"
#include "common/ramfile.h"

namespace tess {

namespace {
constexpr std::size_t kModemInitWidth = 128;
}

std::optional<NodeArgs> ParseNodeArgs(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  NodeArgs out;
  std::string first = args[0];
  if (first.find('=') == std::string::npos) return std::nullopt;
  // RipStringX takes the number off the front and leaves the rest in first, so this must come
  // before Section is read: "1=NODE1" gives 1, then "NODE1".
  out.NodeNum = static_cast<uint16_t>(AToL(RipStringX(first, '=')));
  out.Section = String_Clean(first);
  // The manager argument is optional, so a second argument containing CFG= in any letter case is
  // left alone and has_manager stays false.
  if (args.size() > 1 && String_UpCase(args[1]).find("CFG=") == std::string::npos) {
    const std::size_t eq = args[1].find('=');
    if (eq != std::string::npos) {
      // The "$" prefix makes AToL read hexadecimal: "MGR=1F" becomes "$1F", which is 31.
      out.TalkTo = static_cast<uint32_t>(AToL("$" + String_Clean(args[1].substr(eq + 1))));
      out.has_manager = true;
    }
  }
  return out;
}

NodeSettings ParseNodeSection(RamFileObj& section) {
  NodeSettings s;
  section.RF_Seek(0);
  std::string line;
  while (!section.RF_EOF()) {
    section.RF_ReadLn(line);
    const std::string t = String_Clean(line);
    const std::size_t eq = t.find('=');
    // Blank lines and lines without "=" are skipped. Only the first "=" splits, so
    // "MODEMINIT=ATS0=1" keeps "ATS0=1" as its value.
    if (t.empty() || eq == std::string::npos) continue;
    const std::string key = String_Clean(t.substr(0, eq));
    const std::string value = t.substr(eq + 1);
    // Unknown keys fall through unnoticed, a repeated key overwrites the earlier value, and an
    // absent one keeps its default from NodeSettings.
    if (key == "CONNECTMODE") {
      s.NetMode = !value.empty() && value[0] == 'N';
    } else if (key == "NETPATH") {
      s.NetPath = value;
    } else if (key == "MODEMINIT") {
      s.ModemInit = Cut(value, kModemInitWidth);
    } else if (key == "PORT") {
      s.Port = AToL(value);
    } else if (key == "SPEED") {
      s.Speed = AToL(value);
    } else if (key == "LINE") {
      s.Line = String_Clean(value);
    } else if (key == "CONNECTTEXT") {
      s.ConnectText = value;
    } else if (key == "NETSTARTWAIT") {
      s.StartWait = AToL(value);
    } else if (key == "NETIDLE") {
      s.IdleLimit = AToL(value);
    } else if (key == "NETGROUP") {
      s.NetGroup = String_Clean(value);
    }
  }
  return s;
}

}  // namespace tess
