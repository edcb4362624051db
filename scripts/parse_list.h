// The script language: ParseList runs one template script over the caller's answers.
//
// A script has two sections: "[VAR" declarations ("slot=NAME", one a line, up to the next line
// that begins with "[") and "[SCR" statements (every line after the marker). Statements, each
// line trimmed, the first rule that matches deciding:
//   {  ...  }              a comment block; nested "{" lines count, and the block ends only at
//                          a line that begins with "}" (so "{ x }" on one line comments out the
//                          rest of the script)
//   OUTPUT_QUEUE           the purchase queue, one "name|quantity x|price" line an entry
//   *FILE NAME / *PRINT    a copy of what is emitted goes to NAME (relative to the home
//                          directory, appended; the last *FILE names the file) or to the printer
//   QUEUE_SUM VAR          VAR := the queue's total (an existing variable only)
//   OUTPUT text            emits the text after substitution of "[NAME]" tokens
//   # T = A op B           T := A op B, two decimals; op is + - * /; a division by zero gives
//                          0.00, any other op gives A, and no B gives A
//   ADD_QUEUE n, q, p      a product ("quoted" items are literal, others are variables)
//   GOTO LABEL             on after the first line holding ":LABEL" (any case); none: the end
//   POP_OK_BOX title,note  a note on the client
//   STOP                   the end
//   IF V op X [THEN]       false: on after the matching ENDIF (nested IFs count)
// OUTPUT_QUEUE, *FILE, *PRINT, QUEUE_SUM and OUTPUT are case-sensitive; the rest are not.
//
// Bounds, because scripts come from operators and values from callers:
//   - at most 20,000 statements a run: then the run ends as at STOP (the copies are still
//     written) and the console names the script;
//   - substitution looks for the "]" only after the "["; without one the rest of the line stays
//     as written; an inserted value is never scanned again; output lines are cut at 255;
//   - a quantity outside 0..65535, or a full queue, refuses that product with a console note;
//   - numbers: the whole trimmed text must be a number ("." whatever the locale), anything
//     else, infinities and NaN read as 0;
//   - a caller's value never becomes a statement, a label or a file name;
//   - lines are read whole, however long.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cellrt/context.h"
#include "common/paths.h"
#include "common/vars.h"
#include "scripts/print_sink.h"
#include "scripts/prod_queue.h"

namespace tess::scripts {

inline constexpr int kMaxStatements = 20000;
inline constexpr std::size_t kMaxOutputLine = 255;

// Everything a run touches.
struct ScriptEnv {
  CellContext& cells;  // the RAM-file table, the console, the link (null: nothing is sent)
  VarStore& vars;      // the caller's variable list
  ProdQueue& queue;
  PrintSink& printer;
  std::string home;         // the home directory, ending in "/": where *FILE names are taken from
  DriveMap drives;          // for DOS-style *FILE names
  std::string script_name;  // how the console names the script
};

// Runs the script in the RAM file `script_file` with the answers in the RAM file `data_file`
// (absent: no answers). Returns true when an ADD_QUEUE statement ran. The emitted lines are in
// the RAM file whose name is put into `output_file` ("QUEUE." and a number); it belongs to the
// caller. Without the script file nothing runs, `output_file` is "" and the result false.
bool ParseList(const ScriptEnv& env, std::string_view script_file, std::string_view data_file,
               std::string& output_file);

// --- The pieces, for the tests and the benchmark

// A number as the language reads one: the whole trimmed text, else 0.
double ReadNumber(std::string_view text);
// Two decimals, "." always.
std::string WriteNumber(double value);
// The "[NAME]" tokens of an OUTPUT line replaced, cut at 255.
std::string Substitute(std::string_view line, const VarStore& vars);
// A line for paper: with a "|", a blank, the first column fitted to 36 and the next two
// right-aligned in 8; without one, unchanged.
std::string PaperLine(std::string_view line);
// The OUTPUT_QUEUE line of one entry.
std::string QueueLine(const ProdQueueRec& rec);
// A file copy appended to `path` in one write under an advisory lock (created with mode 0600).
bool AppendToFile(const std::string& path, std::string_view text);

}  // namespace tess::scripts
