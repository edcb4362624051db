// The end-to-end harness: real velor nodes in a throw-away home, driven by vlclient scripts.
//
// A test derives from E2eTest, starts the nodes it needs (a TCP line on a free loopback port,
// or a network node on a spool directory inside the home), runs vlclient with a script and
// looks at the exit code, the transcript, the files and the nodes' reports to the manager
// channel the fixture binds. Everything is bounded in time; the fixture stops every node it
// started (SIGTERM, then SIGKILL) and removes the home.
//
//   TEST_F(E2eTest, Example) {
//     const int port = FreePort();
//     StartTcpNode(3, port);
//     ASSERT_TRUE(WaitReport(3, "2 Waiting for Connection"));
//     const ClientRun run = RunClient({TcpLine(port)}, "send @HOST CMD=SYSTEM_HALT\nclosed\n");
//     EXPECT_EQ(run.exit_code, 0) << run.err;
//   }
//
// Several nodes of one home run side by side (each StartXxxNode adds its section to the one
// VL_CFG.INI), and several clients at once: StartClient starts each, WaitClients collects them.
// A test that needs the callers to be on together lets them go on at a point it chooses with a
// gate: the clients' scripts hold at "waitfile <Gate(name)>" until OpenGate(name).
//
//   const int a = StartClient({TcpLine(port)}, logon + "waitfile " + Gate("off") + "\nhangup\n");
//   const int b = StartClient({"spool:" + spool}, ...);
//   ASSERT_TRUE(WaitReport(1, ...) && WaitReport(2, ...));   // both are on now
//   OpenGate("off");
//   const std::vector<ClientRun> runs = WaitClients({a, b});
//
// Later issues add what their checks need to the home (compiled resources, accounts) through
// home.Write() before starting a node.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/manager_channel.h"
#include "tests/support/fakes.h"

namespace tess::e2e {

struct ClientRun {
  int exit_code = -1;  // -1: killed at the time limit
  std::string out;     // standard output
  std::string err;     // standard error
  std::string transcript;
};

class E2eTest : public ::testing::Test {
 protected:
  E2eTest();
  ~E2eTest() override;

  // A loopback port nobody listens on just now.
  static int FreePort();
  static std::string TcpLine(int port) { return "tcp:127.0.0.1:" + std::to_string(port); }

  // Adds the node's section to VL_CFG.INI and starts velor for it. `extra` holds more lines of
  // the section ("KEY=value\r\n" ...).
  void StartTcpNode(int node, int port, const std::string& extra = {});
  void StartSpoolNode(int node, const std::string& spool_dir, const std::string& extra = {});
  // Stops one node (SIGTERM; SIGKILL after 5 s); its exit code, or -1.
  int StopNode(int node);
  // Kills one node with SIGKILL, as a crash would end it; then starts it again with its section.
  int KillNode(int node);
  void RestartNode(int node);

  // Waits until the node has reported "<code> <text>" (reports seen before count).
  bool WaitReport(int node, const std::string& report, int seconds = 10);
  // The reports of a node so far, as "<code> <text>".
  std::vector<std::string> Reports(int node);
  // Waits until the path exists (gone: until it does not).
  static bool WaitForFile(const std::string& path, int seconds, bool gone = false);
  // Waits until the condition holds, at most `seconds`.
  static bool WaitUntil(const std::function<bool()>& holds, int seconds);

  // Runs vlclient with the args and, unless empty, the script (--script) and a transcript
  // (--transcript); at most `seconds`, then it is killed.
  ClientRun RunClient(std::vector<std::string> args, const std::string& script, int seconds = 40);
  // Runs vlclient at its interactive prompt with `typed` as what a person types (then the end
  // of input), recording a transcript; at most `seconds`.
  ClientRun RunInteractive(std::vector<std::string> args, const std::string& typed,
                           int seconds = 60);
  // Starts vlclient as RunClient does, without waiting for it; the id is for WaitClients.
  int StartClient(std::vector<std::string> args, const std::string& script);
  // Waits for the clients, all within `seconds` from now (any still running then is killed),
  // collecting the nodes' reports meanwhile; their runs in the order of the ids.
  std::vector<ClientRun> WaitClients(const std::vector<int>& ids, int seconds = 40);

  // A path in the home that no file has until OpenGate(name) creates it.
  std::string Gate(const std::string& name) const { return home.str() + "gates/" + name; }
  void OpenGate(const std::string& name) { home.Write("gates/" + name, ""); }

  test::TempDir runtime;  // XDG_RUNTIME_DIR: the manager channel's sockets
  test::TempDir home;     // VL_DIRS.INI, VL_CFG.INI and every directory they name

 private:
  struct Node {
    int number = 0;
    pid_t pid = -1;
  };
  struct Client {
    int id = 0;
    pid_t pid = -1;
    bool scripted = false;
    ClientRun run;
  };
  void StartNode(int node, const std::string& section);
  void SpawnNode(int node);
  void WriteConfig();
  void Collect();
  Node* FindNode(int node);

  std::unique_ptr<platform::ManagerChannel> manager_;
  uint32_t manager_id_ = 0;
  std::vector<Node> nodes_;
  std::vector<Client> clients_;
  std::vector<std::string> sections_;
  std::vector<std::pair<int, std::string>> reports_;
  int runs_ = 0;
};

}  // namespace tess::e2e
