/*
 * Writes a descriptor as KEY=value lines and parses such text back into the same struct. The
 * writer keeps a fixed order, while the reader accepts the keys in any order, skips lines it does
 * not know and leaves missing fields empty.
 */
#include "transfers/transfer_desc.h"

#include "cmdline/cmdline.h"
#include "common/paths.h"

namespace tess {

namespace {
constexpr int32_t kDescInitial = 512;
constexpr int32_t kDescMaximum = 2048;
}  // namespace

RamFileObj* WriteTransferDesc(RamFileTable& ram, std::string_view name, const TransferDesc& desc) {
  RamFileObj* f = ram.RamOpenFile(name, kDescInitial, 1, kDescMaximum);
  f->RF_WriteLn("SOURCENAME=" + desc.SourceName);
  f->RF_WriteLn("SOURCEDIR=" + WithSlash(desc.SourceDir));
  f->RF_WriteLn("FILEPROMPT=" + desc.Prompt);
  f->RF_WriteLn("FILETEXT=" + desc.Text);
  f->RF_WriteLn("FILESIZE=" + desc.Size);
  f->RF_WriteLn("");
  f->RF_Seek(0);
  return f;
}

TransferDesc ReadTransferDesc(const RamFileObj& file) {
  TransferDesc d;
  bool seen[5] = {};
  const std::string_view all = file.View();
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find('\r', pos);
    // The last line may lack its carriage return.
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(pos, end - pos);
    pos = end + 1;
    if (pos < all.size() && all[pos] == '\n') ++pos;
    if (!line.empty() && line.front() == '\n') line.remove_prefix(1);
    // Splits at the first "=", so "FILETEXT=a=b" yields the value "a=b".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = String_UpCase(String_Clean(line.substr(0, eq)));
    const std::string value(line.substr(eq + 1));
    static constexpr std::string_view kKeys[5] = {"SOURCENAME", "SOURCEDIR", "FILEPROMPT",
                                                  "FILETEXT", "FILESIZE"};
    std::string* fields[5] = {&d.SourceName, &d.SourceDir, &d.Prompt, &d.Text, &d.Size};
    for (int i = 0; i < 5; ++i) {
      // The first occurrence wins even when its value is empty, which is why a flag is kept
      // instead of testing the field.
      if (!seen[i] && key == kKeys[i]) {
        *fields[i] = value;
        seen[i] = true;
      }
    }
  }
  return d;
}

}  // namespace tess
