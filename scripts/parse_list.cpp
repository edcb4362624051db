/*
 * Interprets a template script and collects what it emits. ParseList reads the script into trimmed
 * lines, declares its variables, lays the caller's answers over them and opens an output RAM file;
 * a Run then walks the statements by index, which GOTO and skipped blocks simply move. Emitted
 * lines go straight to the output file, while the file and printer copies gather in the Run until
 * the statements have ended. Variables and queue change as the run goes, so an early end undoes
 * nothing.
 */
#include "scripts/parse_list.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>

#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "common/text.h"

namespace tess::scripts {

namespace {

constexpr int32_t kOutputInitial = 2048;
constexpr int32_t kOutputMaximum = 8192;
// A copy for the file or the printer holds at most what its RAM file would.
constexpr std::size_t kCopyMaximum = 16000 + 2048;
constexpr std::size_t kTargetWidth = 64;
constexpr std::size_t kWordWidth = 32;
constexpr std::size_t kIfNameWidth = 128;
constexpr std::size_t kIfOpWidth = 8;
constexpr std::size_t kIfValueWidth = 200;

bool Begins(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// String_Clean without a copy: leading bytes 0..32 other than 1, then trailing blanks.
std::string_view Trim(std::string_view s) {
  std::size_t a = 0;
  while (a < s.size() && static_cast<unsigned char>(s[a]) <= 32 && s[a] != 1) ++a;
  std::size_t b = s.size();
  while (b > a && s[b - 1] == ' ') --b;
  return s.substr(a, b - a);
}

// The text after the first blank, trimmed ("" without a blank).
std::string_view AfterBlank(std::string_view line) {
  const std::size_t at = line.find(' ');
  return at == std::string_view::npos ? std::string_view() : Trim(line.substr(at + 1));
}

// The first five words of a text split at runs of blanks, each cut to `width`.
std::array<std::string_view, 5> Words(std::string_view text, std::size_t width) {
  std::array<std::string_view, 5> out{};
  std::size_t i = 0, n = 0;
  // Blanks alone separate words: "T = A + B" gives five, "T=A+B" one. Missing words stay empty and
  // a sixth is dropped.
  while (i < text.size() && n < out.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) out[n++] = text.substr(start, std::min(i - start, width));
  }
  return out;
}

// A quantity: the whole trimmed text as a decimal number, far beyond 16 bits; anything else 0.
int64_t ReadInteger(std::string_view text) {
  const std::string_view t = Trim(text);
  int64_t value = 0;
  const char* end = t.data() + t.size();
  const auto [ptr, ec] = std::from_chars(t.data(), end, value);
  if (ptr != end) return 0;
  // Saturates instead of wrapping, so an oversized quantity stays far outside the queue's range;
  // this error needs digits, so t[0] exists.
  if (ec == std::errc::result_out_of_range) return t[0] == '-' ? INT64_MIN : INT64_MAX;
  return ec == std::errc() ? value : 0;
}

// A script line, trimmed, as written and upper-cased (made once a run: statements compare both).
struct Line {
  std::string text;
  std::string upper;
};
using Lines = std::vector<Line>;

// A comment block or an IF block: from the line after `at`, up to and including the line that
// brings the depth to 0. Returns the index of the line after it.
std::size_t SkipBlock(const Lines& lines, std::size_t at, std::string_view open,
                      std::string_view close) {
  int depth = 1;
  std::size_t i = at + 1;
  for (; i < lines.size(); ++i) {
    const std::string& t = lines[i].upper;
    if (Begins(t, close)) {
      if (--depth == 0) return i + 1;
    } else if (Begins(t, open)) {
      ++depth;
    }
  }
  // An unclosed block gives lines.size(), which ends the loop in Execute.
  return i;
}

// State of a single run: env and out must outlive it, and Execute resets nothing, so each script
// needs a new Run.
class Run {
 public:
  Run(const ScriptEnv& env, RamFileObj& out) : env_(env), out_(out) {}

  bool Execute(const Lines& lines);

 private:
  void Emit(std::string_view line);
  void AddCopy(std::string& copy, bool& noted, std::string_view line, std::string_view what);
  void Arithmetic(std::string_view upper);
  void AddQueue(std::string_view line);
  bool Condition(std::string_view upper) const;
  std::string Item(std::string_view item) const;
  void Finish();

  const ScriptEnv& env_;
  RamFileObj& out_;
  // Set by *FILE and *PRINT and never cleared: lines emitted before the statement are missing from
  // its copy.
  bool file_wanted_ = false;
  bool print_wanted_ = false;
  bool queue_changed_ = false;
  std::string target_;
  std::string file_copy_;
  std::vector<std::string> print_copy_;
  std::size_t print_bytes_ = 0;
  bool file_full_noted_ = false;
  bool print_full_noted_ = false;
};

// Adds the line whole with its CR LF or not at all. Only the first refusal is noted; a later,
// shorter line may still fit.
void Run::AddCopy(std::string& copy, bool& noted, std::string_view line, std::string_view what) {
  if (copy.size() + line.size() + 2 > kCopyMaximum) {
    if (!noted)
      env_.cells.console.Line("Script " + env_.script_name + ": the " + std::string(what) +
                              " copy is full");
    noted = true;
    return;
  }
  copy.append(line);
  copy.append("\r\n");
}

// The output file gets the line with its "|" marks; the copies get the column form that PaperLine
// makes of it.
void Run::Emit(std::string_view line) {
  const std::string_view cut = line.substr(0, kMaxOutputLine);
  out_.RF_WriteLn(cut);
  if (!file_wanted_ && !print_wanted_) return;
  const std::string paper = Cut(PaperLine(cut), kMaxOutputLine);
  if (file_wanted_) AddCopy(file_copy_, file_full_noted_, paper, "file");
  if (print_wanted_) {
    if (print_bytes_ + paper.size() + 2 > kCopyMaximum) {
      if (!print_full_noted_) {
        env_.cells.console.Line("Script " + env_.script_name + ": the print copy is full");
      }
      print_full_noted_ = true;
    } else {
      print_bytes_ += paper.size() + 2;
      print_copy_.push_back(paper);
    }
  }
}

// Takes the text after "#" as the words T, =, A, op, B; a missing A counts as 0. "# T = 3 * 1.5"
// gives a = 3, b = 1.5 and sets T to "4.50".
void Run::Arithmetic(std::string_view upper) {
  const std::array<std::string_view, 5> w = Words(upper, kWordWidth);
  const auto operand = [&](std::string_view word) {
    if (word.empty()) return 0.0;
    // The first character alone decides: a digit, point or minus makes a literal, so "-X" is not
    // looked up and reads as 0.
    const bool literal = std::string_view("0123456789.-").find(word[0]) != std::string_view::npos;
    return literal ? ReadNumber(word) : ReadNumber(env_.vars.GetVarList(word));
  };
  const double a = operand(w[2]);
  double result = a;
  if (!w[4].empty()) {
    const double b = operand(w[4]);
    if (w[3] == "+") {
      result = a + b;
    } else if (w[3] == "-") {
      result = a - b;
    } else if (w[3] == "*") {
      result = a * b;
    } else if (w[3] == "/") {
      result = b == 0 ? 0 : a / b;
    }
  }
  if (!w[0].empty()) env_.vars.SetVarByName(w[0], WriteNumber(result));
}

// The cut to 32 comes before the quotes are taken off, so a quoted literal keeps at most 30
// characters.
std::string Run::Item(std::string_view item) const {
  const std::string t = Cut(String_Clean(item), kWordWidth);
  if (!t.empty() && t[0] == '"') return t.size() >= 2 ? t.substr(1, t.size() - 2) : std::string();
  return t.empty() ? std::string() : env_.vars.GetVarList(t);
}

// Needs the line as written, so that a quoted name keeps its case. The first two commas split it;
// missing items become empty, which gives a quantity or price of 0.
void Run::AddQueue(std::string_view line) {
  // Set before the queue decides, so a refused product still makes ParseList return true.
  queue_changed_ = true;
  std::string rest(AfterBlank(line));
  std::string items[3];
  for (int i = 0; i < 2; ++i) {
    const std::size_t comma = rest.find(',');
    items[i] = rest.substr(0, comma);
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
  }
  items[2] = rest;
  const std::string name = Item(items[0]);
  const std::string quantity_text = Item(items[1]);
  const double price = ReadNumber(Item(items[2]));
  // The queue refuses a quantity outside 0..65535 with its note.
  env_.queue.AppendProdQueue(name, ReadInteger(quantity_text), price);
}

// The comparison operators of IF, for texts and for numbers alike; any other is false.
template <typename T>
bool Compare(const T& v, const T& o, std::string_view op) {
  if (op == ">") return v > o;
  if (op == "<") return v < o;
  if (op == ">=") return v >= o;
  if (op == "<=") return v <= o;
  if (op == "=") return v == o;
  if (op == "<>") return v != o;
  return false;
}

// Splits "IF V op X THEN" at the first two runs of blanks, so X may hold blanks itself. Without
// quotes X is read as a number, never as a variable.
bool Run::Condition(std::string_view upper) const {
  std::string_view t = upper.size() > 3 ? Trim(upper.substr(3)) : std::string_view();
  // A trailing THEN word goes; an operand such as "ATHENA" stays whole.
  if (t == "THEN") {
    t = {};
  } else if (t.size() > 5 && t.substr(t.size() - 5) == " THEN") {
    t = Trim(t.substr(0, t.size() - 5));
  }
  const std::size_t b1 = t.find(' ');
  const std::string_view name = t.substr(0, std::min(b1, kIfNameWidth));
  const std::string_view rest =
      b1 == std::string_view::npos ? std::string_view() : Trim(t.substr(b1 + 1));
  const std::size_t b2 = rest.find(' ');
  const std::string_view op = rest.substr(0, std::min(b2, kIfOpWidth));
  std::string_view operand =
      b2 == std::string_view::npos ? std::string_view() : Trim(rest.substr(b2 + 1));
  std::string value = name.empty() ? std::string() : env_.vars.GetVarList(name);
  if (value.size() > kIfValueWidth) value.resize(kIfValueWidth);
  // A leading quote selects text comparison, both sides upper-cased. With QTY holding 10, QTY > 9
  // is true as numbers, but QTY > "9" is false, because "1" sorts before "9".
  if (!operand.empty() && operand[0] == '"') {
    operand = operand.size() >= 2 ? operand.substr(1, operand.size() - 2) : std::string_view();
    const std::string v = String_UpCase(String_Clean(value));
    const std::string o = String_UpCase(String_Clean(operand));
    // True when the value contains the operand; IN works with quoted operands only, and an empty
    // one always matches.
    if (op == "IN") return v.find(o) != std::string::npos;
    return Compare(v, o, op);
  }
  return Compare(ReadNumber(value), ReadNumber(operand), op);
}

bool Run::Execute(const Lines& lines) {
  const auto find = [&](std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].upper.find(text) != std::string::npos) return i;
    }
    return lines.size();
  };
  const std::size_t scr = find("[SCR", 0);
  // Where each GOTO line leads, found once for the rest of the run (unset: not looked up yet).
  constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
  // Indexed by the GOTO line itself, so a loop searches for its label once, not at each jump.
  std::vector<std::size_t> targets(lines.size(), kUnset);
  int executed = 0;
  std::size_t pc = scr == lines.size() ? lines.size() : scr + 1;
  while (pc < lines.size()) {
    const std::string& line = lines[pc].text;
    const std::string& upper = lines[pc].upper;
    ++pc;
    if (line.empty()) continue;
    // Empty lines and lines inside skipped blocks are not counted; labels and ENDIF lines are when
    // reached. The statement that passes the limit is not executed.
    if (++executed > kMaxStatements) {
      env_.cells.console.Line("Script " + env_.script_name + ": stopped after " +
                              std::to_string(kMaxStatements) + " statements");
      break;
    }
    if (Begins(upper, "{")) {
      pc = SkipBlock(lines, pc - 1, "{", "}");
      continue;
    }
    // Must be tested before OUTPUT, which is a prefix of it and would emit "_QUEUE" as text.
    if (Begins(line, "OUTPUT_QUEUE")) {
      for (const ProdQueueRec& rec : env_.queue.Entries()) {
        if (!rec.ProdName.empty()) Emit(QueueLine(rec));
      }
      continue;
    }
    // A repeated *FILE replaces the name but keeps the lines gathered so far, which then go to the
    // new name.
    if (Begins(line, "*FILE")) {
      target_ = Cut(String_UpCase(AfterBlank(line)), kTargetWidth);
      file_wanted_ = true;
    }
    if (Begins(line, "*PRINT")) print_wanted_ = true;
    if (Begins(line, "QUEUE_SUM")) {
      const std::string name = String_UpCase(AfterBlank(line));
      if (!name.empty()) env_.vars.SetVarByName(name, WriteNumber(env_.queue.TotalProdQueue()));
    } else if (Begins(line, "OUTPUT")) {
      Emit(Substitute(std::string_view(line).substr(6), env_.vars));
    } else if (Begins(upper, "#")) {
      Arithmetic(std::string_view(upper).substr(1));
    } else if (Begins(upper, "ADD_QUEUE")) {
      AddQueue(line);
    } else if (Begins(upper, "GOTO")) {
      std::size_t& target = targets[pc - 1];
      // Matches anywhere in a line, from the top: GOTO END would take an earlier ":ENDING", so
      // labels must differ from their start.
      if (target == kUnset) target = find(":" + std::string(AfterBlank(upper)), 0);
      if (target >= lines.size()) break;
      pc = target + 1;
    } else if (Begins(upper, "POP_OK_BOX")) {
      const std::string rest(AfterBlank(line));
      const std::size_t comma = rest.find(',');
      const std::string title = String_Clean(rest.substr(0, comma));
      const std::string note =
          comma == std::string::npos ? std::string() : String_Clean(rest.substr(comma + 1));
      if (LinkPort* link = env_.cells.link) SendNote(*link, env_.cells, title, note);
    } else if (Begins(upper, "STOP")) {
      break;
    } else if (Begins(upper, "IF")) {
      // When the condition holds, the run just goes on; the ENDIF met later matches no branch and
      // does nothing.
      if (!Condition(upper)) pc = SkipBlock(lines, pc - 1, "IF", "ENDIF");
    }
  }
  Finish();
  return queue_changed_;
}

// Delivers the copies once the loop has ended. A failure with the file is noted and does not hold
// back the printing.
void Run::Finish() {
  platform::Console& console = env_.cells.console;
  if (file_wanted_) {
    std::string path;
    if (!target_.empty()) {
      path = ResolveCase(ToLinuxPath(target_, env_.drives, env_.home));
      if (!path.empty() && path.back() == '/') path.clear();
    }
    // A *FILE without a usable name is noted even when nothing was emitted; with one, an empty
    // copy creates no file.
    if (path.empty()) {
      console.Line("Script " + env_.script_name + ": *FILE names no file (\"" + target_ + "\")");
    } else if (!file_copy_.empty() && !AppendToFile(path, file_copy_)) {
      console.Line("Script " + env_.script_name + ": cannot append to " + path);
    }
  }
  if (print_wanted_ && !print_copy_.empty() && !env_.printer.PrintLines(print_copy_)) {
    console.Line("Script " + env_.script_name + ": the order was not printed");
  }
}

}  // namespace

double ReadNumber(std::string_view text) {
  const std::string_view t = Trim(text);
  double value = 0;
  const char* end = t.data() + t.size();
  const auto [ptr, ec] = std::from_chars(t.data(), end, value);
  // The number must reach the end of the text: "12 kg", "1,5", "+5" and empty text all read as 0.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return 0;
  return value;
}

std::string WriteNumber(double value) {
  if (!std::isfinite(value) || value == 0) value = 0;  // no "-0.00"
  // Room for any finite double: 309 digits before the point, a sign, the point and two decimals
  // make 313.
  char buf[400];
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "0.00";
  return std::string(buf, ptr);
}

// Overwrites tokens in place, so the text after a token keeps its column. Tokens that start at or
// past the cut are left alone.
std::string Substitute(std::string_view text, const VarStore& vars) {
  std::string line(text);
  std::size_t from = 0;
  while (from < kMaxOutputLine) {
    const std::size_t a = line.find('[', from);
    if (a == std::string::npos || a >= kMaxOutputLine) break;
    const std::size_t b = line.find(']', a + 1);
    if (b == std::string::npos) break;  // the rest stays as written
    const std::size_t width = b - a + 1;
    const std::string name = line.substr(a + 1, width - 2);
    // Blanking the token first pads a short value: "[QTY] pcs" with 3 becomes "3", four blanks and
    // then " pcs".
    line.replace(a, width, width, ' ');
    const std::string value = name.empty() ? std::string() : String_Clean(vars.GetVarList(name));
    // A value longer than its token covers what follows: "[A]bcdef" with 12345 becomes "12345def".
    // Past the line's end it lengthens the line.
    line.replace(a, std::min(value.size(), line.size() - a), value);
    from = a + value.size();  // the value is never scanned again
  }
  if (line.size() > kMaxOutputLine) line.resize(kMaxOutputLine);
  return line;
}

std::string PaperLine(std::string_view line) {
  const std::size_t bar1 = line.find('|');
  if (bar1 == std::string_view::npos) return std::string(line);
  const std::string_view rest = line.substr(bar1 + 1);
  const std::size_t bar2 = rest.find('|');
  const std::string first = String_Clean(line.substr(0, bar1));
  const std::string second = String_Clean(rest.substr(0, bar2));
  const std::string third =
      bar2 == std::string_view::npos ? std::string() : String_Clean(rest.substr(bar2 + 1));
  // "Tea|2 x|3.50", the form QueueLine writes, becomes a blank, "Tea" filled to 36, and "2 x" and
  // "3.50" each in 8: 53 characters.
  return " " + StrPad(first, 36) + StrRPad(second, 8) + StrRPad(third, 8);
}

std::string QueueLine(const ProdQueueRec& rec) {
  return rec.ProdName + "|" + std::to_string(rec.ProdQuant) + " x|" + WriteNumber(rec.ProdPrice);
}

bool AppendToFile(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // Waits while another process holds the lock; it holds off only writers that take the lock too.
  bool ok = ::flock(fd, LOCK_EX) == 0;
  if (ok) {
    std::size_t done = 0;
    while (ok && done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A write may take only part of the text, so the loop resumes at `done`; counting 0 as
      // failure keeps it from spinning.
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
  }
  ::flock(fd, LOCK_UN);
  // Closing can report a write error late, so its result counts as well as the writes'.
  return ::close(fd) == 0 && ok;
}

bool ParseList(const ScriptEnv& env, std::string_view script_file, std::string_view data_file,
               std::string& output_file) {
  // Cleared first, so that an early false leaves the caller no old name.
  output_file.clear();
  RamFileTable& ram = env.cells.ram;
  RamFileObj* script = ram.GetFileHandle(script_file);
  if (!script) return false;
  Lines lines;
  script->RF_Seek(0);
  while (!script->RF_EOF()) {
    Line line{String_Clean(script->RF_ReadLine()), {}};
    line.upper = String_UpCase(line.text);
    lines.push_back(std::move(line));
  }

  // Declarations, then the answers of the listed variables.
  std::size_t at = 0;
  while (at < lines.size() && lines[at].upper.find("[VAR") == std::string::npos) ++at;
  for (std::size_t i = at + 1; i < lines.size(); ++i) {
    const std::string& t = lines[i].upper;
    if (t.empty()) continue;
    if (t[0] == '[') break;
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = String_Clean(t.substr(eq + 1));
    if (!name.empty()) env.vars.SetVarList(AToI(t.substr(0, eq)), name, "");
  }
  // Must follow the declarations: answers go to listed variables, and declaring later would put
  // the empty values after the answers.
  if (!data_file.empty()) {
    if (RamFileObj* data = ram.GetFileHandle(data_file)) env.vars.SetVarListPlateFile(data);
  }

  output_file = ram.UniqueRamName("QUEUE.");
  RamFileObj* out = ram.RamOpenFile(output_file, kOutputInitial, 1, kOutputMaximum);
  // The variables have been set by now, though no statement has run.
  if (!out) {
    output_file.clear();
    return false;
  }
  return Run(env, *out).Execute(lines);
}

}  // namespace tess::scripts
