#include "cmdline/hold.h"

#include "cmdline/cmdline.h"

namespace tess {

namespace {

constexpr std::string_view kPendData = "PENDDATA=";
constexpr std::string_view kPend = "PEND=";
constexpr std::string_view kSeq = "SEQ=";

// Rule 1: "... DATA=d PENDDATA=n" becomes "... DATA=d  PEND=d.RES,n", once.
void RewritePendData(std::string& stored) {
  const std::size_t at = stored.find(kPendData);
  if (at == std::string::npos) return;
  const std::string size = ExtractToken(stored, kPendData, 0);
  stored.erase(at);
  const std::string data = ExtractToken(stored, "DATA=", 0);
  stored += " PEND=" + data + ".RES," + size;
}

}  // namespace

std::optional<std::string> ReleaseCommand(std::string& stored, std::string_view handle,
                                          const FileSizeLookup& file_size,
                                          const SeqLookup& seq_get) {
  RewritePendData(stored);

  // Rule 2, on a copy: every PEND= must be satisfied, left to right; each satisfied token goes.
  std::string line = stored;
  for (std::size_t at = line.find(kPend); at != std::string::npos; at = line.find(kPend)) {
    if (line.empty() || line.back() != ' ') line += ' ';
    const std::size_t value_at = at + kPend.size();
    const std::size_t value_end = line.find(' ', value_at);  // a blank always follows
    std::string list =
        Cut(std::string_view(line).substr(value_at, value_end - value_at), kPendWidth);
    const std::string name = Cut(RipString(list), kHandleWidth);
    const int32_t want = AToL(RipString(list));
    if (file_size(name) < want) return std::nullopt;
    line.erase(at, value_end - at);
  }

  // Rule 3: a numbered command waits for its turn.
  if (line.find(kSeq) != std::string::npos) {
    const int32_t current = seq_get(handle);
    if (current < 0 || AToI(ExtractToken(line, kSeq, 0)) != current) return std::nullopt;
  }
  return line;
}

}  // namespace tess
