// Fuzz target: any answer file (or none) for a registration cell or a profile cell on the fake
// link, over a small user base. Nothing may crash or trip a sanitizer; a record is appended only
// when every registration rule holds; a profile save never changes the caller's Name, rights or
// counters, nor anyone else's record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "accounts/admin.h"
#include "accounts/new_user.h"
#include "accounts/user_pref.h"
#include "cmdline/handles.h"
#include "tests/support/fake_link.h"
#include "tests/support/fakes.h"

namespace {

using namespace tess;

// Gives the cells under test their session. The caller and the logged-on flag are public so that
// the harness can set them before a cell runs and judge the flag afterwards.
class Session final : public SessionServices {
 public:
  Session(CellContext& ctx, VlConfig& config) : ctx_(ctx), config_(config) {}
  CellContext& Cells() override { return ctx_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller; }
  bool UserOn() const override { return on; }
  void SetUserOn(bool v) override { on = v; }
  // No design is ever supplied, so the cells have to work with a null result here.
  RamFileObj* DecompDes(std::string_view) override { return nullptr; }
  HashCost PasswordCost() const override { return HashCost::TestOnly(); }
  std::string SysOpName() override { return "Sys Op"; }
  CallerState caller;
  bool on = false;

 private:
  CellContext& ctx_;
  VlConfig& config_;
};

// One home for the process; the user base goes back to its first bytes before every input.
struct Home {
  test::TempDir dir;
  std::string dat, crc;
  int32_t ann = 0;
  Home() {
    dir.Write("VL_DIRS.INI",
              "INDEXDIR=" + dir.str() + "index\r\nCHATDIR=" + dir.str() + "chat\r\n");
    // The registration check relies on these values: access 10, and 40000 days, which is
    // 3,456,000,000 seconds and more than an int32_t holds, so the expected Expiry is the ceiling
    // 2147483647.
    dir.Write("VL_CFG.INI",
              "[NODE1]\r\nADMINNAME=Sys Op\r\nNewUserAccess=10\r\nNewUserExpDays=40000\r\n"
              "[ADMIN_LIST]\r\nDeputy\r\n");
    std::filesystem::create_directories(dir.path() / "index");
    test::ConsoleCapture console;
    UserObject base(Index(), console, HashCost::TestOnly());
    UserType a;
    SetFieldText(a.Name, "Ann Other");
    SetFieldText(a.Handle, "Annie");
    SetFieldText(a.Pass, "pw");
    a.UserAcc = 20;
    a.Calls = 3;
    int32_t bob = 0;
    UserType b;
    SetFieldText(b.Name, "Bob");
    SetFieldText(b.Handle, "Bobby");
    // Ann is registered first and Bob straight after; the check on the untouched record counts on
    // Bob being at ann + 1.
    if (base.Register(a, ann) != RegisterResult::kOk ||
        base.Register(b, bob) != RegisterResult::kOk)
      std::abort();
    dat = dir.Read("index/VL_USER.DAT");
    crc = dir.Read("index/VL_USER.CRC");
  }
  std::string Index() const { return dir.str() + "index/"; }
  // Both files go back together, so the records and their CRC file always come from the same
  // moment. It has to run before a UserObject opens the base.
  void Reset() {
    dir.Write("index/VL_USER.DAT", dat);
    dir.Write("index/VL_USER.CRC", crc);
  }
};

// Tells whether a record other than self, among those present before the input ran, answers to the
// text. With two seeded records, a newly appended one has number 2 and is no clash with itself.
bool Taken(UserObject& base, int32_t count_before, const std::string& text, int32_t self) {
  const int32_t n = base.FindRecord(0, text);
  return n != Notfound && n != self && n < count_before;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Home* home = new Home();
  home->Reset();
  // Bit 0 picks profile over registration, bit 1 leaves out the answer file, and bit 2 gives a
  // registering caller a name beforehand. So 6 is a registration with a typed name and no file.
  // Empty input counts as mode 0 with empty answers.
  const uint8_t mode = size > 0 ? data[0] : 0;
  const std::string answers(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0),
                            size > 0 ? size - 1 : 0);
  const bool profile = (mode & 1) != 0;
  const bool no_file = (mode & 2) != 0;

  test::LinkedContext w;
  VlConfig config(w.ctx.ram, w.console);
  config.SetHome(home->dir.str());
  config.Load_VL_INI();
  Session port(w.ctx, config);
  // These types are known to the factory but yield a null cell, which keeps the run to the one
  // cell under test.
  for (const char* type : {"TRANSMAN", "CHATMON", "BULL_READ"}) {
    w.ctx.factory.Register(type, [](CellNetProt&, std::string_view, std::string_view) {
      return std::unique_ptr<CellProto>();
    });
  }
  w.ctx.factory.Register("NEWUSER_PLATE",
                         [&](CellNetProt& net, std::string_view h, std::string_view p) {
                           return std::make_unique<NewUserCell>(net, h, p, port);
                         });
  w.ctx.factory.Register("USER_PREF",
                         [&](CellNetProt& net, std::string_view h, std::string_view p) {
                           return std::make_unique<UserPrefCell>(net, h, p, port);
                         });
  UserType before;
  {
    // The block closes this UserObject before any cell runs; the copy in before outlives it for
    // the later comparison.
    UserObject base(home->Index(), w.console, HashCost::TestOnly());
    if (!base.ReadRec(home->ann)) std::abort();
    before = base.UserInfo;
    if (profile) {
      base.ToActiveUser(port.caller.user);
      port.caller.user.UserRec = home->ann;
      SetFieldText(port.caller.user.User_ActiveData.Pass, "");
      port.on = true;
    } else {
      SetFieldText(port.caller.user.User_ActiveData.Name, (mode & 4) ? "Typed Name" : "");
    }
  }
  const std::string cell = MakeCellHandle(w.ctx.handles);
  w.ctx.CellDrv.AddMsg("*",
                       std::string(profile ? "N USER_PREF, " : "N NEWUSER_PLATE, ") + cell + ", 0");
  // The cell has to exist before the PLATE_OK line addressed to it is delivered, hence a pass of
  // the net here and another after delivery.
  w.ctx.CellDrv.RunNet();
  // The file goes in ahead of the command that names it. Without it, the same command refers to a
  // file that never came.
  if (!no_file) w.link.InjectFile("FZ01.DAT", answers);
  w.link.InjectCommand(cell, "CMD=PLATE_OK DATA=FZ01 EXTRA=" + cell);
  w.link.DeliverAll();
  w.ctx.CellDrv.RunNet();
  w.link.Drain();

  // A newly opened base judges what reached the disk, not what a cell still holds in memory.
  UserObject base(home->Index(), w.console, HashCost::TestOnly());
  const int32_t count = base.GetMaxRecs();
  const int32_t first_count = static_cast<int32_t>(home->dat.size() / kUserRecSize);
  if (profile) {
    if (count != first_count) std::abort();
    if (!base.ReadRec(home->ann)) std::abort();
    const UserType& u = base.UserInfo;
    // Handle is left out because a profile save may change it; it has its own check below.
    if (u.Name != before.Name || u.UserAcc != before.UserAcc || u.UserTags != before.UserTags ||
        u.Expiry != before.Expiry || u.ExpAcc != before.ExpAcc || u.Profile != before.Profile ||
        u.Credits != before.Credits || u.Calls != before.Calls || u.TimeLeft != before.TimeLeft) {
      std::abort();
    }
    // The other record is untouched.
    const std::string dat = home->dir.Read("index/VL_USER.DAT");
    // Records are fixed in size and start at byte 0, so Bob's begins at (ann + 1) * kUserRecSize.
    // Comparing raw bytes catches a change in any field.
    const std::size_t bob = static_cast<std::size_t>(home->ann + 1) * kUserRecSize;
    if (dat.compare(bob, kUserRecSize, home->dat, bob, kUserRecSize) != 0) std::abort();
    // A changed handle is nobody else's and not reserved.
    const std::string handle = FieldText(u.Handle);
    // An unchanged handle passes without further tests. Passing ann as self lets a new handle
    // match her own record.
    if (handle != FieldText(before.Handle) &&
        (Taken(base, first_count, handle, home->ann) || ReservedName(handle, "Sys Op", config) ||
         !SafeCallerText(handle))) {
      std::abort();
    }
  } else {
    if (count < first_count || count > first_count + 1) std::abort();
    if (count == first_count + 1) {
      if (!base.ReadRec(first_count)) std::abort();
      // A copy, not a reference, so the values stay put while Taken searches through the same
      // base.
      const UserType u = base.UserInfo;
      const std::string name = FieldText(u.Name), handle = FieldText(u.Handle);
      // A record without an answer file is a failure even when the name was typed beforehand. An
      // empty handle is allowed and is not looked up.
      if (no_file || name.empty() || !HasPassword(u) || !SafeCallerText(name) ||
          !SafeCallerText(handle) || !SafeCallerText(FieldText(u.City)) ||
          ReservedName(name, "Sys Op", config) || ReservedName(handle, "Sys Op", config) ||
          Taken(base, first_count, name, first_count) ||
          (!handle.empty() && Taken(base, first_count, handle, first_count)) || u.Calls != 0 ||
          u.UserAcc != 10 || u.Expiry != 2147483647) {
        std::abort();
      }
      // The flag and the new record must agree both ways: appended means logged on, and not
      // appended means still off.
      if (!port.on) std::abort();
    } else if (port.on) {
      std::abort();
    }
  }
  // Runs while port and config still exist: declared after w, they are destroyed before it, and
  // the factories in w refer to port.
  w.ctx.CellDrv.NetRefresh();
  return 0;
}
