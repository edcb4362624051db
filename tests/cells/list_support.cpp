/*
 * Sorts drained packets by kind and parses row lines out of the file bytes; RunPasses supplies the
 * packets that the other two functions take apart.
 */
#include "tests/cells/list_support.h"

#include "common/text.h"

namespace tess::test {

ListOutput ReadList(const std::vector<SentPacket>& sent) {
  ListOutput out;
  for (const SentPacket& p : sent) {
    if (p.kind == P_ComPkt) {
      out.commands.push_back(p);
      continue;
    }
    out.files.push_back(p);
    ForEachLine(p.bytes, [&out](std::string_view line) {
      if (line.rfind("X(", 0) != 0) return;
      const auto close = line.find(')');
      if (close == std::string_view::npos) return;
      // For "X(12)D(a)" close is 4, so substr(2, 2) gives "12"; std::stoi throws when the text
      // does not begin with a number.
      out.rows.push_back(std::stoi(std::string(line.substr(2, close - 2))));
      out.lines.emplace_back(line);
    });
  }
  return out;
}

std::vector<std::string> CommandTexts(const std::vector<SentPacket>& sent) {
  std::vector<std::string> out;
  for (const SentPacket& p : sent) {
    if (p.kind == P_ComPkt) out.push_back(p.dest + ": " + p.bytes);
  }
  return out;
}

std::vector<SentPacket> RunPasses(LinkedContext& env, int passes) {
  // Packets queued before the first pass are kept, ahead of what the passes send.
  std::vector<SentPacket> all = env.link.Drain();
  for (int i = 0; i < passes; ++i) {
    env.ctx.CellDrv.RunNet();
    auto s = env.link.Drain();
    all.insert(all.end(), s.begin(), s.end());
  }
  return all;
}

}  // namespace tess::test
