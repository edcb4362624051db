// Fuzz target: the script language's ParseList over any script, answer file and variable values.
// The input is split at the first two NUL bytes: the script, the answer file (absent when there
// is no NUL), and variable values one a line (slots 300 on, named V0, V1, ...). Every run must
// end, and no output, file or printed line may pass 255 characters. *FILE lines are pointed at
// one file in a temporary home, so the fuzzer writes nowhere else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cmdline/cmdline.h"
#include "common/text.h"
#include "scripts/parse_list.h"
#include "tests/support/fake_link.h"
#include "tests/support/fakes.h"

namespace {

using namespace tess;

class RecordingPrinter final : public scripts::PrintSink {
 public:
  bool PrintLines(const std::vector<std::string>& lines) override {
    for (const std::string& l : lines) {
      if (l.size() > scripts::kMaxOutputLine) std::abort();
    }
    return true;
  }
};

std::string Safe(std::string_view script) {
  std::string out;
  ForEachLine(script, [&](std::string_view line) {
    if (String_Clean(line).rfind("*FILE", 0) == 0) {
      out += "*FILE OUT.TXT\r\n";
    } else {
      out.append(line);
      out += "\r\n";
    }
  });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static test::TempDir home;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t a = input.find('\0');
  const std::string_view script = input.substr(0, a);
  std::string_view answers, values;
  bool have_answers = false;
  if (a != std::string_view::npos) {
    have_answers = true;
    const std::string_view rest = input.substr(a + 1);
    const std::size_t b = rest.find('\0');
    answers = rest.substr(0, b);
    if (b != std::string_view::npos) values = rest.substr(b + 1);
  }

  test::LinkedContext env;
  VarStore vars;
  int slot = 300;
  ForEachLine(values, [&](std::string_view v) {
    if (slot < 320) {
      vars.SetVarList(slot, "V" + std::to_string(slot - 300), Cut(v, VarStore::kValueWidth));
      ++slot;
    }
  });
  scripts::ProdQueue queue(env.console);
  RecordingPrinter printer;
  RamFileObj* s = env.ctx.ram.RamOpenFile("PARSE.TMP", 2048, 1, 16000);
  s->RF_Write(Safe(script));
  if (have_answers) {
    RamFileObj* d = env.ctx.ram.RamOpenFile("ANS.DAT", 2048, 1, 16000);
    d->RF_Write(answers);
  }
  const scripts::ScriptEnv run{
      env.ctx, vars, queue, printer, home.str(), DriveMap::Parse("", home.str()), "FUZZ.SCR"};
  std::string out;
  scripts::ParseList(run, "PARSE.TMP", have_answers ? "ANS.DAT" : "", out);
  if (RamFileObj* o = env.ctx.ram.GetFileHandle(out)) {
    ForEachLine(o->View(), [](std::string_view l) {
      if (l.size() > scripts::kMaxOutputLine) std::abort();
    });
  }
  if (queue.ProdQueueIDX() > scripts::ProdQueue::kEntries) std::abort();
  const std::string file = home.str() + "OUT.TXT";
  if (std::filesystem::exists(file)) {
    ForEachLine(home.Read("OUT.TXT"), [](std::string_view l) {
      if (l.size() > scripts::kMaxOutputLine) std::abort();
    });
    std::filesystem::remove(file);
  }
  env.link.Drain();
  return 0;
}
