// The user base's look-ups against SQLite, at 1,000, 10,000 and 65,000 users (the file
// format's reach is 65,535 records).
//
//   Each size is generated once into build/bench-cache/users-<N>/ (VL_USER.DAT, VL_USER.CRC and
//   an SQLite copy with the record as a blob and indexed columns of the normalised name and
//   handle) and reused by later runs. SQLite is Debian's libsqlite3, with an open connection and
//   prepared statements; it answers the same question (name or handle).
//
//   BM_Hit / BM_SqlHit      a caller looked up by name on an open base, the record confirmed;
//   BM_Miss / BM_SqlMiss    a name nobody has (every registration checks one);
//   BM_Logon / BM_SqlLogon  the whole logon look-up: open the base (SQLite: the connection and
//                           the statement), find the caller, read the record, close;
//   BM_Rewritten / BM_SqlRewritten  a hit while another process renames a caller before every
//                           look-up (our index entry rewritten in place by WriteRec; SQLite: an
//                           UPDATE of the indexed name column from its own connection). Only
//                           the look-up is timed.
//   BM_CatchUp              the look-up that catches the map up after another process's
//                           rename (the whole index re-read and compared, the map rebuilt);
//   BM_PasswordVerify       one Argon2id verification at the interactive limits, which every
//                           logon also pays on the node's only thread.
//
//   Ratios: ours over SQLite per figure and size, and each figure's growth from 1,000 to
//   65,000 users. The resident memory the derived look-up map adds for 65,000 users is printed
//   as "BENCH users.index.resident.65000".
#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "accounts/user_base.h"
#include "accounts/user_index.h"
#include "bench/bench_main.h"
#include "platform/console.h"

#ifndef TL_BENCH_CACHE_DIR
#define TL_BENCH_CACHE_DIR "/tmp/tess-bench-cache"
#endif

namespace {

using namespace tess;
namespace fs = std::filesystem;

constexpr const char* kVersion = "users-v1";

std::string NameOf(int i) {
  static const char* const first[] = {"John",  "Ann",   "Bob",   "Carol", "Dave", "Eve",
                                      "Frank", "Grace", "Heidi", "Ivan",  "Judy", "Mallory"};
  static const char* const last[] = {"Smith",  "Jones", "Brown",  "Taylor",  "Wilson",
                                     "Davies", "Evans", "Thomas", "Roberts", "Walker"};
  return std::string(first[i % 12]) + " " + last[(i / 12) % 10] + " " + std::to_string(i);
}
std::string HandleOf(int i) { return "H" + std::to_string(i); }
std::string MissOf(int i) { return "Nobody Here " + std::to_string(i); }

// Name or handle, as the logon look-up matches either.
constexpr const char* kSqlFind =
    "SELECT id, rec FROM users WHERE name = ?1 UNION ALL "
    "SELECT id, rec FROM users WHERE handle = ?1 LIMIT 1";

int SqlFind(sqlite3_stmt* q, const std::string& name) {
  const std::string n = NormalName(name);
  sqlite3_bind_text(q, 1, n.c_str(), static_cast<int>(n.size()), SQLITE_STATIC);
  int id = -1;
  if (sqlite3_step(q) == SQLITE_ROW) {
    id = sqlite3_column_int(q, 0);
    benchmark::DoNotOptimize(sqlite3_column_blob(q, 1));
  }
  sqlite3_reset(q);
  return id;
}

// One size's base and its SQLite copy, made once into the cache directory.
struct Base {
  explicit Base(int n) : users(n) {
    dir = std::string(TL_BENCH_CACHE_DIR) + "/users-" + std::to_string(n) + "/";
    std::ifstream mark(dir + "READY");
    std::string v;
    if (!(mark >> v) || v != kVersion) Build();
    // Callers spread over the whole file (record 2 is the one renamed), in a fixed order.
    uint32_t x = 12345;
    for (int i = 0; i < 4096; ++i) {
      x = x * 1103515245u + 12345u;
      probes.push_back(1 + static_cast<int>((x >> 8) % static_cast<uint32_t>(users - 1)));
    }
  }

  void Build() {
    std::error_code ec;
    const std::string tmp = dir.substr(0, dir.size() - 1) + ".tmp/";
    fs::remove_all(tmp, ec);
    fs::create_directories(tmp, ec);
    // The user file written directly (registering callers one by one would re-check every
    // name); the first UserObject builds the index from it.
    std::string dat(2 * kUserRecSize, '\0');
    dat.reserve(static_cast<std::size_t>(users + 2) * kUserRecSize);
    sqlite3* db = nullptr;
    sqlite3_open((tmp + "users.db").c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                 "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT, handle TEXT, rec BLOB);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO users VALUES(?,?,?,?)", -1, &ins, nullptr);
    for (int i = 0; i < users; ++i) {
      UserType u;
      SetFieldText(u.Name, NameOf(i));
      SetFieldText(u.Handle, HandleOf(i));
      u.Credits = i;
      const UserBytes b = EncodeUser(u);
      dat.append(reinterpret_cast<const char*>(b.data()), b.size());
      const std::string name = NormalName(NameOf(i));
      const std::string handle = NormalName(HandleOf(i));
      sqlite3_bind_int(ins, 1, i + 2);
      sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, handle.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(ins, 4, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db,
                 "COMMIT; CREATE INDEX users_name ON users(name);"
                 "CREATE INDEX users_handle ON users(handle);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (std::FILE* f = std::fopen((tmp + "VL_USER.DAT").c_str(), "wb")) {
      std::fwrite(dat.data(), 1, dat.size(), f);
      std::fclose(f);
    }
    { UserObject index(tmp, console); }
    std::ofstream(tmp + "READY") << kVersion << "\n";
    fs::remove_all(dir, ec);
    fs::rename(tmp.substr(0, tmp.size() - 1), dir.substr(0, dir.size() - 1), ec);
  }

  int users;
  std::string dir;
  std::vector<int> probes;
  platform::NullConsole console;
};

Base& B(int n) {
  static std::map<int, std::unique_ptr<Base>> bases;
  auto& b = bases[n];
  if (!b) b = std::make_unique<Base>(n);
  return *b;
}

// The process's derived data, as the node holds it: one for every base of this run.
UserIndexCache& Cache() {
  static UserIndexCache cache;
  return cache;
}

sqlite3* SqlOpen(const Base& b) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((b.dir + "users.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  return db;
}

void BM_Hit(benchmark::State& state) {
  Base& b = B(static_cast<int>(state.range(0)));
  UserObject base(b.dir, b.console, HashCost::Interactive(), &Cache());
  std::size_t i = 0;
  for (auto _ : state) {
    const int who = b.probes[i++ % b.probes.size()];
    const int32_t n = base.FindRecord(0, NameOf(who));
    if (n != who + 2) state.SkipWithError("wrong record");
  }
}

void BM_SqlHit(benchmark::State& state) {
  Base& b = B(static_cast<int>(state.range(0)));
  sqlite3* db = SqlOpen(b);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, kSqlFind, -1, &q, nullptr);
  std::size_t i = 0;
  for (auto _ : state) {
    const int who = b.probes[i++ % b.probes.size()];
    if (SqlFind(q, NameOf(who)) != who + 2) state.SkipWithError("wrong record");
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
}

void BM_Miss(benchmark::State& state) {
  Base& b = B(static_cast<int>(state.range(0)));
  UserObject base(b.dir, b.console, HashCost::Interactive(), &Cache());
  std::size_t i = 0;
  for (auto _ : state) {
    if (base.FindRecord(0, MissOf(b.probes[i++ % b.probes.size()])) != Notfound) {
      state.SkipWithError("found");
    }
  }
}

void BM_SqlMiss(benchmark::State& state) {
  Base& b = B(static_cast<int>(state.range(0)));
  sqlite3* db = SqlOpen(b);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, kSqlFind, -1, &q, nullptr);
  std::size_t i = 0;
  for (auto _ : state) {
    if (SqlFind(q, MissOf(b.probes[i++ % b.probes.size()])) != -1) state.SkipWithError("found");
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
}

void BM_Logon(benchmark::State& state) {
  Base& b = B(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    const int who = b.probes[i++ % b.probes.size()];
    UserObject base(b.dir, b.console, HashCost::Interactive(), &Cache());
    const int32_t n = base.FindRecord(0, NameOf(who));
    if (n != who + 2 || !base.ReadRec(n)) state.SkipWithError("wrong record");
    benchmark::DoNotOptimize(base.UserInfo.Credits);
  }
}

void BM_SqlLogon(benchmark::State& state) {
  Base& b = B(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    const int who = b.probes[i++ % b.probes.size()];
    sqlite3* db = SqlOpen(b);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, kSqlFind, -1, &q, nullptr);
    if (SqlFind(q, NameOf(who)) != who + 2) state.SkipWithError("wrong record");
    sqlite3_finalize(q);
    sqlite3_close(db);
  }
}

// Another process that renames record 2 back and forth each time it is asked, and puts the
// name back before it ends.
class Renamer {
 public:
  template <class Rename>
  explicit Renamer(Rename rename) {
    int ask[2], done[2];
    if (::pipe(ask) != 0 || ::pipe(done) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ask[1]);
      ::close(done[0]);
      bool renamed = false;
      char c = 0;
      while (::read(ask[0], &c, 1) == 1 && c == 'r') {
        renamed = !renamed;
        const char ok = rename(renamed) ? 'k' : 'e';
        if (::write(done[1], &ok, 1) != 1) break;
      }
      if (renamed) rename(false);
      ::_exit(0);
    }
    ::close(ask[0]);
    ::close(done[1]);
    ask_ = ask[1];
    done_ = done[0];
  }
  ~Renamer() {
    if (ask_ >= 0) ::close(ask_);
    if (done_ >= 0) ::close(done_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool Once() {
    char c = 'r';
    return ::write(ask_, &c, 1) == 1 && ::read(done_, &c, 1) == 1 && c == 'k';
  }

 private:
  pid_t pid_ = -1;
  int ask_ = -1, done_ = -1;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_Rewritten(benchmark::State& state) {
  Base& b = B(static_cast<int>(state.range(0)));
  Renamer other([&b](bool renamed) {
    platform::NullConsole console;
    UserObject base(b.dir, console);
    if (!base.ReadRec(2)) return false;
    SetFieldText(base.UserInfo.Name, renamed ? "Renamed Caller" : NameOf(0));
    return base.WriteRec(2);
  });
  UserObject base(b.dir, b.console, HashCost::Interactive(), &Cache());
  std::size_t i = 0;
  for (auto _ : state) {
    if (!other.Once()) state.SkipWithError("no rename");
    const int who = b.probes[i++ % b.probes.size()];
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t n = base.FindRecord(0, NameOf(who));
    state.SetIterationTime(Seconds(t0));
    if (n != who + 2) state.SkipWithError("wrong record");
  }
}

void BM_SqlRewritten(benchmark::State& state) {
  Base& b = B(static_cast<int>(state.range(0)));
  Renamer other([&b](bool renamed) {
    sqlite3* db = SqlOpen(b);
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    const std::string name = NormalName(renamed ? "Renamed Caller" : NameOf(0));
    sqlite3_stmt* u = nullptr;
    sqlite3_prepare_v2(db, "UPDATE users SET name = ?1 WHERE id = 2", -1, &u, nullptr);
    sqlite3_bind_text(u, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const bool ok = sqlite3_step(u) == SQLITE_DONE;
    sqlite3_finalize(u);
    sqlite3_close(db);
    return ok;
  });
  sqlite3* db = SqlOpen(b);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, kSqlFind, -1, &q, nullptr);
  std::size_t i = 0;
  for (auto _ : state) {
    if (!other.Once()) state.SkipWithError("no rename");
    const int who = b.probes[i++ % b.probes.size()];
    const auto t0 = std::chrono::steady_clock::now();
    const int found = SqlFind(q, NameOf(who));
    state.SetIterationTime(Seconds(t0));
    if (found != who + 2) state.SkipWithError("wrong record");
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
}

// What a node pays once another process has changed the index and it holds still: the look-up
// that re-reads the index, compares it with its copy and rebuilds the map.
void BM_CatchUp(benchmark::State& state) {
  Base& b = B(static_cast<int>(state.range(0)));
  UserObject writer(b.dir, b.console);
  UserObject base(b.dir, b.console, HashCost::Interactive(), &Cache());
  bool renamed = false;
  for (auto _ : state) {
    renamed = !renamed;
    if (!writer.ReadRec(2)) state.SkipWithError("no record");
    SetFieldText(writer.UserInfo.Name, renamed ? "Renamed Caller" : NameOf(0));
    if (!writer.WriteRec(2)) state.SkipWithError("not written");
    base.FindRecord(0, NameOf(1));  // sees the change: a scan
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t n = base.FindRecord(0, NameOf(1));
    state.SetIterationTime(Seconds(t0));
    if (n != 3) state.SkipWithError("wrong record");
  }
  if (renamed) {
    writer.ReadRec(2);
    SetFieldText(writer.UserInfo.Name, NameOf(0));
    writer.WriteRec(2);
  }
}

long ResidentKb() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The resident memory a fresh map of the 65,000-user index adds to the process.
void BM_IndexMemory(benchmark::State& state) {
  Base& b = B(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ::malloc_trim(0);  // what earlier cases freed goes back first, so the growth is the map's
    const long before = ResidentKb();
    auto cache = std::make_unique<UserIndexCache>();
    {
      UserObject base(b.dir, b.console, HashCost::Interactive(), cache.get());
      base.FindRecord(0, NameOf(1));  // the first look-up scans
      base.FindRecord(0, NameOf(1));  // the second builds the map
    }
    const long after = ResidentKb();
    std::printf("BENCH users.index.resident.%d %ld kB\n", b.users, after - before);
    std::printf("BENCH users.index.bytes.%d %zu kB\n", b.users, cache->Bytes() / 1024);
  }
}

void BM_PasswordVerify(benchmark::State& state) {
  UserType u;
  platform::NullConsole console;
  SetVerifier(u, MakeVerifier("open sesame", HashCost::Interactive()), console);
  for (auto _ : state) {
    if (CheckPassword(u, "OPEN SESAME") != PassCheck::kGood) state.SkipWithError("no match");
  }
}

#define TL_USERS_SIZES Arg(1000)->Arg(10000)->Arg(65000)
BENCHMARK(BM_Hit)->TL_USERS_SIZES;
BENCHMARK(BM_SqlHit)->TL_USERS_SIZES;
BENCHMARK(BM_Miss)->TL_USERS_SIZES;
BENCHMARK(BM_SqlMiss)->TL_USERS_SIZES;
BENCHMARK(BM_Logon)->TL_USERS_SIZES;
BENCHMARK(BM_SqlLogon)->TL_USERS_SIZES;
BENCHMARK(BM_Rewritten)->TL_USERS_SIZES->UseManualTime();
BENCHMARK(BM_SqlRewritten)->TL_USERS_SIZES->UseManualTime();
BENCHMARK(BM_CatchUp)->TL_USERS_SIZES->UseManualTime();
BENCHMARK(BM_IndexMemory)->Arg(65000)->Iterations(1);
BENCHMARK(BM_PasswordVerify)->Unit(benchmark::kMillisecond)->Iterations(10);

// Ours over SQLite per figure and size, and each side's growth from 1,000 to 65,000 users.
const bool kRatios = [] {
  struct Figure {
    const char *name, *ours, *sql, *suffix;
  };
  const Figure figures[] = {{"hit", "BM_Hit", "BM_SqlHit", ""},
                            {"miss", "BM_Miss", "BM_SqlMiss", ""},
                            {"logon", "BM_Logon", "BM_SqlLogon", ""},
                            {"rewritten", "BM_Rewritten", "BM_SqlRewritten", "/manual_time"}};
  const auto run = [](const char* bm, const char* n, const char* suffix) {
    return std::string(bm) + "/" + n + suffix;
  };
  for (const Figure& f : figures) {
    const std::string base = std::string("users.") + f.name;
    for (const char* n : {"1000", "10000", "65000"}) {
      bench::Ratio(base + "." + n + ".ratio", run(f.ours, n, f.suffix), run(f.sql, n, f.suffix));
    }
    bench::Ratio(base + ".growth", run(f.ours, "65000", f.suffix), run(f.ours, "1000", f.suffix));
    bench::Ratio(base + ".sqlite_growth", run(f.sql, "65000", f.suffix),
                 run(f.sql, "1000", f.suffix));
  }
  return true;
}();

}  // namespace
