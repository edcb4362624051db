/*
 * Builds a small message installation in a temporary directory and opens it twice: once as the
 * base the lists read, once as the writer behind Post and SetAttr. The index and settings files
 * are written first, since the configuration and the bases are opened over them. The writer is
 * shared, so Post and SetAttr set its user and area anew before they touch a message. Users are
 * added through a user base opened for that one call.
 */
#include "tests/cells/list_fixture.h"

#include <filesystem>

#include "accounts/user_base.h"
#include "common/crc.h"
#include "common/text.h"
#include "common/user_record.h"

namespace tess::test {

ListHome::ListHome(std::string_view caller) {
  general_ = StringCRC("GENERAL");
  other_ = StringCRC("OTHER");
  const std::string msgs = dir.str() + "MSGS/";
  std::filesystem::create_directories(msgs);
  std::filesystem::create_directories(dir.str() + "INDEX");
  dir.Write("INDEX/MSGLIST.DAT", "04B6C36F," + msgs + "MAILBOX,Private Mail\r\n" +
                                     Long2Hex(general_) + "," + msgs + "GENERAL,General\r\n" +
                                     Long2Hex(other_) + "," + msgs + "OTHER,Other\r\n");
  dir.Write("VL_DIRS.INI", "INDEXDIR=" + dir.str() + "INDEX\r\n");
  // ADMIN_LIST holds a blank line and an entry with two commas, and another section follows it, so
  // a reader of the list meets these cases as well.
  dir.Write("VL_CFG.INI",
            "AdminName=Sys Op\r\n[ADMIN_LIST]\r\nSys Op, The operator (main)\r\n\r\n"
            "Helper Two, Second, and last\r\n[OTHER]\r\nx=1\r\n");
  config.SetHome(dir.str());
  config.Load_VL_INI();
  env.ctx.ram.SetLimitHook([] {}, dir.str());
  env.link.spool_line = true;

  node.base = std::make_unique<MessageObj>(BaseEnvFor());
  node.base->SetGDX(dir.str() + "INDEX/GO.GDX");
  node.base->OpenGDX();
  node.base->SetUser(caller, "");
  SetFieldText(node.caller.user.User_ActiveData.Name, caller);
  node.caller.vars.InitVarList();
  node.caller.vars.FeedVarList();

  writer_ = Fresh("Sys Op");
  for (const char* type : {"MSGREADER", "MSGWRITER", "MSGSEARCH", "MSGHISTORY"}) {
    env.ctx.factory.Register(type, [this, t = std::string(type)](
                                       CellNetProt& net, std::string_view h, std::string_view p) {
      return std::make_unique<StubCell>(net, h, p, t, &net_log);
    });
  }
}

// Runs while node and net_log still exist; env, declared before them, is destroyed after them, and
// its cells refer to both.
ListHome::~ListHome() { env.ctx.CellDrv.NetRefresh(); }

BaseEnv ListHome::BaseEnvFor() {
  BaseEnv benv;
  benv.files = &env.ctx.ram;
  benv.console = &env.console;
  benv.random = &random_;
  benv.index_dir = dir.str() + "INDEX/";
  benv.home = dir.str();
  return benv;
}

std::unique_ptr<MessageObj> ListHome::Fresh(std::string_view user) {
  auto m = std::make_unique<MessageObj>(BaseEnvFor());
  m->SetGDX(dir.str() + "INDEX/GO.GDX");
  m->OpenGDX();
  m->SetUser(user, "");
  return m;
}

uint32_t ListHome::Post(uint32_t area, std::string_view from, std::string_view to,
                        std::string_view subj, std::string_view text, int32_t date) {
  writer_->SetUser(from, "");
  writer_->SetBaseIndex(Long2Hex(area));
  BASEHDR h;
  h.MSG_FROM = std::string(from);
  h.MSG_TO = std::string(to);
  h.MSG_SUBJ = std::string(subj);
  return writer_->CreateMSG(h, text, date, 0);
}

void ListHome::SetAttr(uint32_t area, uint32_t id, uint32_t attr, std::string_view as) {
  writer_->SetUser(as, "");
  writer_->SetBaseIndex(Long2Hex(area));
  // Reads the index anew, so SetMsgAttrs looks the id up in what is on disk now.
  writer_->LoadIDX();
  writer_->SetMsgAttrs(id, attr);
}

int32_t ListHome::AddUser(std::string_view name, std::string_view city) {
  UserObject users(dir.str() + "INDEX/", env.console, HashCost::TestOnly());
  UserType u{};
  SetFieldText(u.Name, name);
  SetFieldText(u.City, city);
  // Stays -1 unless Register fills in a record number.
  int32_t rec = -1;
  users.Register(u, rec);
  return rec;
}

}  // namespace tess::test
