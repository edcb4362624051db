// The logon lookup in a full user base against SQLite.
//
//   A base of 65,000 users (the file format's reach is 65,535 records). BM_FindRecord looks a
//   caller up by name on an open UserObject: a scan of the 8-byte index in 3999-entry blocks,
//   then the record read that confirms the name. BM_SqliteLookup does the same lookup in
//   SQLite (Debian's libsqlite3) on an indexed column of the normalised names, fetching the
//   548-byte record, with a prepared statement on an open connection. The Logon variants add
//   what each logon pays around the lookup: opening the base (UserObject: both files and the
//   index check; SQLite: the connection and the statement) and reading the record.
//   BM_PasswordVerify is one Argon2id verification at the interactive limits, which every
//   logon also pays on the node's only thread.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/user_base.h"
#include "bench/bench_main.h"
#include "platform/console.h"

namespace {

using namespace tess;

constexpr int kUsers = 65000;

std::string NameOf(int i) {
  static const char* const first[] = {"John",  "Ann",   "Bob",   "Carol", "Dave", "Eve",
                                      "Frank", "Grace", "Heidi", "Ivan",  "Judy", "Mallory"};
  static const char* const last[] = {"Smith",  "Jones", "Brown",  "Taylor",  "Wilson",
                                     "Davies", "Evans", "Thomas", "Roberts", "Walker"};
  return std::string(first[i % 12]) + " " + last[(i / 12) % 10] + " " + std::to_string(i);
}

// The base, the SQLite copy and the names looked up, made once.
struct Fixture {
  Fixture() {
    char tmpl[] = "/tmp/tess_users_bench.XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    dir = made ? std::string(made) + "/" : std::string("/tmp/");
    Build();
    // Callers spread over the whole file, in a fixed shuffled order.
    uint32_t x = 12345;
    for (int i = 0; i < 4096; ++i) {
      x = x * 1103515245u + 12345u;
      probes.push_back(static_cast<int>((x >> 8) % kUsers));
    }
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void Build() {
    // The user file written directly (registering 65,000 callers one by one would re-check
    // every name); the first UserObject builds the index from it.
    std::string dat(2 * kUserRecSize, '\0');
    dat.reserve((kUsers + 2) * kUserRecSize);
    sqlite3* db = nullptr;
    sqlite3_open((dir + "users.db").c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                 "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT, handle TEXT, rec BLOB);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO users VALUES(?,?,?,?)", -1, &ins, nullptr);
    for (int i = 0; i < kUsers; ++i) {
      UserType u;
      SetFieldText(u.Name, NameOf(i));
      SetFieldText(u.Handle, "H" + std::to_string(i));
      u.Credits = i;
      const UserBytes b = EncodeUser(u);
      dat.append(reinterpret_cast<const char*>(b.data()), b.size());
      const std::string name = NormalName(NameOf(i));
      const std::string handle = NormalName("H" + std::to_string(i));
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
    if (std::FILE* f = std::fopen((dir + "VL_USER.DAT").c_str(), "wb")) {
      std::fwrite(dat.data(), 1, dat.size(), f);
      std::fclose(f);
    }
    UserObject index(dir, console);
  }

  platform::NullConsole console;
  std::string dir;
  std::vector<int> probes;
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_FindRecord(benchmark::State& state) {
  Fixture& f = F();
  UserObject base(f.dir, f.console);
  std::size_t i = 0;
  for (auto _ : state) {
    const int who = f.probes[i++ % f.probes.size()];
    const int32_t n = base.FindRecord(0, NameOf(who));
    if (n != who + 2) state.SkipWithError("wrong record");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_FindRecord);

// Name or handle, as the logon lookup matches either.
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

void BM_SqliteLookup(benchmark::State& state) {
  Fixture& f = F();
  sqlite3* db = nullptr;
  sqlite3_open_v2((f.dir + "users.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, kSqlFind, -1, &q, nullptr);
  std::size_t i = 0;
  for (auto _ : state) {
    const int who = f.probes[i++ % f.probes.size()];
    if (SqlFind(q, NameOf(who)) != who + 2) state.SkipWithError("wrong record");
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteLookup);

void BM_LogonLookup(benchmark::State& state) {
  Fixture& f = F();
  std::size_t i = 0;
  for (auto _ : state) {
    const int who = f.probes[i++ % f.probes.size()];
    UserObject base(f.dir, f.console);
    const int32_t n = base.FindRecord(0, NameOf(who));
    if (n != who + 2 || !base.ReadRec(n)) state.SkipWithError("wrong record");
    benchmark::DoNotOptimize(base.UserInfo.Credits);
  }
}
BENCHMARK(BM_LogonLookup);

void BM_SqliteLogonLookup(benchmark::State& state) {
  Fixture& f = F();
  std::size_t i = 0;
  for (auto _ : state) {
    const int who = f.probes[i++ % f.probes.size()];
    sqlite3* db = nullptr;
    sqlite3_open_v2((f.dir + "users.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, kSqlFind, -1, &q, nullptr);
    if (SqlFind(q, NameOf(who)) != who + 2) state.SkipWithError("wrong record");
    sqlite3_finalize(q);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_SqliteLogonLookup);

void BM_PasswordVerify(benchmark::State& state) {
  UserType u;
  platform::NullConsole console;
  SetVerifier(u, MakeVerifier("open sesame", HashCost::Interactive()), console);
  for (auto _ : state) {
    if (CheckPassword(u, "OPEN SESAME") != PassCheck::kGood) state.SkipWithError("no match");
  }
}
BENCHMARK(BM_PasswordVerify)->Unit(benchmark::kMillisecond)->Iterations(10);

TL_BENCH_RATIO("users.lookup.ratio", "BM_FindRecord", "BM_SqliteLookup");
TL_BENCH_RATIO("users.logon_lookup.ratio", "BM_LogonLookup", "BM_SqliteLogonLookup");

}  // namespace
