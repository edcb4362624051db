/*
 * Gathers numbered variable lines for the system or for the caller, writes them to a RAM file and
 * sends that file to the client with a SETVARS command that names its packet handle. Both setters
 * build all their lines first and end in SendSetVars, whose result is theirs.
 */
#include "accounts/set_vars.h"

#include <filesystem>
#include <system_error>

#include "cellrt/commands.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "common/paths.h"
#include "common/text.h"

namespace tess {

bool SendSetVars(CellContext& ctx, const std::vector<std::string>& lines) {
  if (!ctx.link) return false;
  const std::string p = MakePktHandle(ctx.handles);
  RamFileObj* file = ctx.ram.RamOpenFile(p, 4096, 1, 64000);
  if (!file) return false;
  for (const std::string& line : lines) file->RF_WriteLn(line);
  LineBuilder cmd;
  cmd.Word(kKeyCmd, kCmdSetVars).Word(kKeyData, p);
  // Only a failed send closes the file here; after a successful one it stays open for the link.
  if (!SendWithDataAs(*ctx.link, kFactoryAddress, std::move(cmd), file, p, P_ResPkt)) {
    ctx.ram.RamCloseFile(file);
    return false;
  }
  return true;
}

bool SetSysVars(CellContext& ctx, VlConfig& config) {
  std::vector<std::string> lines;
  lines.push_back(
      SetVarsLine(400, "ADMINNAME", String_UpCaseFancy(config.VL_GetVarString("ADMINNAME"))));
  lines.push_back(SetVarsLine(401, "SYSNAME", config.VL_GetVarString("SYSTEMNAME")));
  const VlConfig::CallStats stats = config.ReadCallStats();
  lines.push_back(SetVarsLine(402, "CALLSTODAY", stats.calls_today));
  lines.push_back(SetVarsLine(403, "CALLSTOTAL", stats.total_calls));
  uintmax_t entries = 0;
  const std::string dir = config.VL_GetDir("INDEXDIR");
  const std::string crc = dir.empty() ? std::string() : FindExisting(dir, kUserCrcName);
  if (!crc.empty()) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(crc, ec);
    // The division drops a partial last entry: 84 bytes give 10 users. A missing directory or
    // file, or a size that cannot be read, leaves 0.
    if (!ec) entries = size / kCrcRecSize;
  }
  lines.push_back(SetVarsLine(404, "NUMUSERS", std::to_string(entries)));
  return SendSetVars(ctx, lines);
}

bool SetUserVars(CellContext& ctx, VlConfig& config, ActiveUser& user, const SessionVars& vars) {
  const std::string dir = config.VL_GetDir("INDEXDIR");
  if (!dir.empty() && user.UserRec >= kFirstUserRec) {
    UserObject base(dir, ctx.console);
    if (base.ReadRec(user.UserRec) && GetNameCRC(FieldText(base.UserInfo.Name)) ==
                                          GetNameCRC(FieldText(user.User_ActiveData.Name))) {
      // Must come before UserVarLines: vars is bound to User_ActiveData, so the lines below then
      // show the stored record.
      base.ToActiveUser(user);
    }
  }
  return SendSetVars(ctx, vars.UserVarLines());
}

}  // namespace tess
