// The message-base data sets the benchmarks build from (bench bases; later bench lists): one
// installation of n generated messages, in our record files and in SQLite, cached between
// runs under build/bench-data/ (TL_BENCH_DATA overrides the place).
//
// Each set holds n messages over two areas, in the order they were written:
//   - GENERAL (public): 80 % of the messages; most to "All", some answers to an author;
//   - MAILBOX (private mail): 20 %, from one author to another;
// from kAuthors authors, with bodies of 20 to 60 generated words (a line break every 10).
// One message in every n / 10 holds kRareWord; CallerMail(n) are the list caller's. SQLite holds
// the same messages in one table (indexed by area, addressee and sender) with an FTS5 index of the
// bodies.
//
// A benchmark that writes (appends) takes a Checkpoint first and Restores after, so the
// cached set stays as built; a run killed in between leaves the set marked incomplete and
// the next run builds it again.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/crc.h"

namespace tess::bench {

inline constexpr int kAuthors = 3000;
inline constexpr const char* kRareWord = "QUETZALCOATL";
inline const uint32_t kGeneral = StringCRC("GENERAL");
inline const uint32_t kMailbox = StringCRC("MAILBOX");

// "User 0042": the author names.
std::string Author(int n);

// The caller of the list benchmarks, "List Caller", and how many messages of a set of n are
// to or from that caller (10,000 from 100,000 messages on, a tenth below), spread evenly over
// the whole history and alternating between the two areas and between sent and received.
std::string ListCaller();
int CallerMail(int n);

// Words of 3 to 9 letters from a fixed vocabulary of 2,000; deterministic from its seed.
class TextGen {
 public:
  explicit TextGen(uint32_t seed = 12345);
  std::string Body(bool rare);
  uint32_t Next() { return static_cast<uint32_t>(rng_()); }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
};

// An open SQLite connection with helpers.
struct Sql {
  sqlite3* db = nullptr;
  ~Sql();
  bool Exec(const char* sql);
  sqlite3_stmt* Prepare(const char* sql);
  int64_t Count(const char* sql);
};

// One message as both stores get it.
struct GenMessage {
  uint32_t area = 0;
  std::string from, to, subj, body;
  int32_t date = 0;
};

// The i-th message of a set of n (the same on every build).
class MessageGen {
 public:
  explicit MessageGen(int n, uint32_t seed = 12345) : n_(n), text_(seed) {}
  GenMessage Next();
  int Made() const { return made_; }

 private:
  int n_;
  int made_ = 0;
  TextGen text_;
};

class BaseData {
 public:
  // The set of n messages, built when it is not in the cache (progress on stderr).
  static std::unique_ptr<BaseData> Open(int n);
  ~BaseData();

  int Size() const { return n_; }
  const std::string& Root() const { return root_; }    // ends in "/"
  const std::string& Index() const { return index_; }  // INDEXDIR
  const std::string& Msgs() const { return msgs_; }    // the areas' directory
  Sql& Db() { return sql_; }

  // Before writing: notes every record file's size and SQLite's last row, and marks the set
  // incomplete. Restore cuts both back and marks it complete again.
  void Checkpoint();
  void Restore();

 private:
  BaseData() = default;
  bool Build();
  void WriteList() const;
  bool Complete() const;
  void MarkComplete(bool complete) const;

  int n_ = 0;
  std::string root_, index_, msgs_;
  Sql sql_;
  std::vector<std::pair<std::string, int64_t>> sizes_;
  int64_t last_row_ = -1;
};

// The memory of this process: heap bytes in use (malloc's count), and from
// /proc/self/smaps_rollup the resident anonymous and file-backed (mapped pages touched) bytes.
struct Resident {
  int64_t heap = 0, anon = 0, file = 0;
};
Resident ResidentNow();

}  // namespace tess::bench
