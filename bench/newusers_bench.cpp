// Registration and the access gate against peers measured in the same run.
//
//   BM_Register/N        one registration (UserObject::Register: the name and handle checked
//                        under the lock, the record and its index entry appended) on a base of
//                        N users; the records carry no password, so no hash is timed (the
//                        verifier is made before the registration, outside the lock);
//   BM_SqlRegister/N     one INSERT (a transaction of its own) into a table with unique indexes
//                        on the normalised name and handle, holding the same N users;
//   BM_TwoLookups/N/M    two FindRecord calls on the same base (a name and a handle nobody has),
//                        by scanning the index (M 0) or through the process's map (M 1);
//   BM_GateFirst         the first gated request of a call: 200 menu designs of 30 entries
//                        decompressed and read into the offer table, then the request;
//   BM_Decomp            decompressing the same 200 designs in a plain loop;
//   BM_GateLater         a later request of the call (the table is built);
//   BM_Scan              a plain loop over all 6,000 entries in memory for the same request.
//
//   Ratios: newusers.register.N.vs_sqlite, newusers.register.65000.vs_lookups (against the
//   scanning look-ups), newusers.register.65000.vs_cached_lookups,
//   newusers.gate.first.vs_decomp, newusers.gate.later.vs_scan.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "accounts/user_base.h"
#include "accounts/user_index.h"
#include "bench/bench_main.h"
#include "common/access.h"
#include "common/lz_encode.h"
#include "common/menu_entries.h"
#include "menus/menu_index.h"
#include "node/access_gate.h"
#include "platform/console.h"

namespace {

using namespace tess;
namespace fs = std::filesystem;

// Room for the registrations of one run beyond N (the format's reach is 65,535 records).
constexpr int kRegistrations = 400;
constexpr int kDesigns = 200;
constexpr int kEntries = 30;

std::string Dir(const std::string& what) {
  const std::string d = fs::temp_directory_path().string() + "/tess-newusers-" +
                        std::to_string(::getpid()) + "-" + what + "/";
  fs::create_directories(d);
  return d;
}

// A base of n users written directly, and the same users in SQLite.
struct Base {
  explicit Base(int n) : users(n), dir(Dir("users-" + std::to_string(n))) {
    std::string dat(2 * kUserRecSize, '\0');
    sqlite3_open((dir + "users.db").c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT UNIQUE, handle TEXT UNIQUE,"
                 " rec BLOB); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO users(name, handle, rec) VALUES(?,?,?)", -1, &ins, nullptr);
    for (int i = 0; i < n; ++i) {
      UserType u;
      SetFieldText(u.Name, "Caller " + std::to_string(i));
      SetFieldText(u.Handle, "H" + std::to_string(i));
      const UserBytes b = EncodeUser(u);
      dat.append(reinterpret_cast<const char*>(b.data()), b.size());
      Insert(u);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (std::FILE* f = std::fopen((dir + "VL_USER.DAT").c_str(), "wb")) {
      std::fwrite(dat.data(), 1, dat.size(), f);
      std::fclose(f);
    }
    { UserObject index(dir, console); }  // builds VL_USER.CRC
  }
  ~Base() {
    sqlite3_finalize(ins);
    sqlite3_close(db);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  bool Insert(const UserType& u) {
    const std::string name = NormalName(FieldText(u.Name));
    const std::string handle = NormalName(FieldText(u.Handle));
    const UserBytes b = EncodeUser(u);
    sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, handle.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(ins, 3, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    const bool ok = sqlite3_step(ins) == SQLITE_DONE;
    sqlite3_reset(ins);
    return ok;
  }

  int users;
  std::string dir;
  sqlite3* db = nullptr;
  sqlite3_stmt* ins = nullptr;
  platform::NullConsole console;
  UserIndexCache cache;
  int next = 0;
};

Base& B(int n) {
  static std::map<int, std::unique_ptr<Base>> bases;
  auto& b = bases[n];
  if (!b) b = std::make_unique<Base>(n);
  return *b;
}

UserType Fresh(const char* prefix, int i) {
  UserType u;
  SetFieldText(u.Name, std::string(prefix) + " New " + std::to_string(i));
  SetFieldText(u.Handle, std::string(prefix) + "N" + std::to_string(i));
  return u;
}

void BM_Register(benchmark::State& state) {
  Base& b = B(static_cast<int>(state.range(0)));
  UserObject base(b.dir, b.console, HashCost::TestOnly(), &b.cache);
  for (auto _ : state) {
    int32_t n = 0;
    if (base.Register(Fresh("Reg", b.next++), n) != RegisterResult::kOk) {
      state.SkipWithError("not registered");
    }
  }
}

void BM_SqlRegister(benchmark::State& state) {
  Base& b = B(static_cast<int>(state.range(0)));
  int i = 0;
  for (auto _ : state) {
    // A transaction of its own, as each registration is.
    if (!b.Insert(Fresh("Sql", i++))) state.SkipWithError("not inserted");
  }
}

void BM_TwoLookups(benchmark::State& state) {
  Base& b = B(static_cast<int>(state.range(0)));
  // range(1): 1 with the process's look-up map, 0 by scanning the index (as a look-up does
  // while another node is writing, and as Register's checks under the lock do after each
  // append).
  UserObject base(b.dir, b.console, HashCost::TestOnly(), state.range(1) ? &b.cache : nullptr);
  int i = 0;
  for (auto _ : state) {
    const UserType u = Fresh("Look", i++);
    benchmark::DoNotOptimize(base.FindRecord(0, FieldText(u.Name)));
    benchmark::DoNotOptimize(base.FindRecord(0, FieldText(u.Handle)));
  }
}

BENCHMARK(BM_Register)->Arg(1000)->Arg(65000)->Iterations(kRegistrations);
BENCHMARK(BM_SqlRegister)->Arg(1000)->Arg(65000)->Iterations(kRegistrations);
BENCHMARK(BM_TwoLookups)->Args({65000, 0})->Args({65000, 1});
TL_BENCH_RATIO("newusers.register.1000.vs_sqlite", "BM_Register/1000/iterations:400",
               "BM_SqlRegister/1000/iterations:400");
TL_BENCH_RATIO("newusers.register.65000.vs_sqlite", "BM_Register/65000/iterations:400",
               "BM_SqlRegister/65000/iterations:400");
TL_BENCH_RATIO("newusers.register.65000.vs_lookups", "BM_Register/65000/iterations:400",
               "BM_TwoLookups/65000/0");
TL_BENCH_RATIO("newusers.register.65000.vs_cached_lookups", "BM_Register/65000/iterations:400",
               "BM_TwoLookups/65000/1");

// 200 compiled menu designs of 30 entries each.
struct Menus {
  Menus() : dir(Dir("menus")) {
    std::string index;
    for (int d = 0; d < kDesigns; ++d) {
      std::string text =
          "[WINDOW]\r\nTYPE=LIST\r\nTITLE=Menu " + std::to_string(d) + "\r\n[DATA]\r\n";
      for (int e = 0; e < kEntries; ++e) {
        char area[16];
        std::snprintf(area, sizeof area, "%08X", d * kEntries + e);
        text += "XY=(10," + std::to_string(e * 20) + ") DISP=(Area " + area + ") ID=(E" +
                std::to_string(e) + ") FUNC=(MSGLIST) DATA=(" + area + ") ACC=(" +
                std::to_string(e % 3 * 10) + ") TAGS=(" + (e % 5 == 0 ? "B" : "") + ")\r\n";
        all.push_back(
            MenuEntry{"MSGLIST", area, e % 3 * 10, "", e % 5 == 0 ? "B" : "", "", "", ""});
      }
      char alias[16];
      std::snprintf(alias, sizeof alias, "%08X", 0x10000 + d);
      index += "MENU" + std::to_string(d) + "=" + alias + "\r\n";
      names.push_back("MENU" + std::to_string(d));
      if (std::FILE* f = std::fopen((dir + alias + ".RES").c_str(), "wb")) {
        const std::string packed = LZ_Encode(text);
        std::fwrite(packed.data(), 1, packed.size(), f);
        std::fclose(f);
      }
    }
    if (std::FILE* f = std::fopen((dir + "MENUIDX.RES").c_str(), "wb")) {
      std::fwrite(index.data(), 1, index.size(), f);
      std::fclose(f);
    }
  }
  ~Menus() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string dir;
  std::vector<std::string> names;
  std::vector<MenuEntry> all;
  platform::NullConsole console;
};

Menus& M() {
  static Menus menus;
  return menus;
}

// The request: an area near the end of the table, at level 10 with tag A.
constexpr const char* kTarget = "00001700";
const AccessPair kCaller{10, "A"};

void BM_GateFirst(benchmark::State& state) {
  Menus& m = M();
  RamFileTable ram(m.console);
  AccessGate gate;
  for (auto _ : state) {
    // A call's first request: the index is read again (the end of a call closes every RAM
    // file) and the table built.
    // The last call's table went at that call's end, which is not this request's time.
    state.PauseTiming();
    gate.Clear();
    state.ResumeTiming();
    if (RamFileObj* index = ram.GetFileHandle(kMenuIndexName)) ram.RamCloseFile(index);
    BuildOfferTable(ram, m.console, m.dir, gate);
    benchmark::DoNotOptimize(gate.Allows("MSGLIST", kTarget, kCaller));
  }
  if (gate.Size() != m.all.size()) state.SkipWithError("the table misses entries");
}

void BM_Decomp(benchmark::State& state) {
  Menus& m = M();
  RamFileTable ram(m.console);
  for (auto _ : state) {
    if (RamFileObj* index = ram.GetFileHandle(kMenuIndexName)) ram.RamCloseFile(index);
    for (const std::string& name : m.names) {
      RamFileObj* design = DecompDes(ram, m.console, m.dir, name);
      benchmark::DoNotOptimize(design);
      ram.RamCloseFile(design);
    }
  }
}

void BM_GateLater(benchmark::State& state) {
  Menus& m = M();
  RamFileTable ram(m.console);
  AccessGate gate;
  BuildOfferTable(ram, m.console, m.dir, gate);
  for (auto _ : state) benchmark::DoNotOptimize(gate.Allows("MSGLIST", kTarget, kCaller));
}

void BM_Scan(benchmark::State& state) {
  Menus& m = M();
  for (auto _ : state) {
    bool pass = false;
    for (const MenuEntry& e : m.all) {
      if (e.func == "MSGLIST" && e.target == kTarget && AccCheck(e.level, e.tags, kCaller)) {
        pass = true;
      }
    }
    benchmark::DoNotOptimize(pass);
  }
}

BENCHMARK(BM_GateFirst);
BENCHMARK(BM_Decomp);
BENCHMARK(BM_GateLater);
BENCHMARK(BM_Scan);
TL_BENCH_RATIO("newusers.gate.first.vs_decomp", "BM_GateFirst", "BM_Decomp");
TL_BENCH_RATIO("newusers.gate.later.vs_scan", "BM_GateLater", "BM_Scan");

}  // namespace
