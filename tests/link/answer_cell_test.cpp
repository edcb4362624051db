// The modem answering cell and its helpers on the in-memory line and the virtual clock. The
// line's far end is a small scripted modem (RING, "ATA", CONNECT, carrier, "+++"/"ATH0") with an
// optional caller behind it.
#include "link/answer_cell.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cellrt/context.h"
#include "link/modem.h"
#include "link/net_link.h"
#include "platform/com_memory.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

using platform::MemoryComPort;
using platform::MemoryLine;

// Time in the rig moves in whole steps of this size, so the timing checks that use the rig allow a
// few ticks of slack instead of expecting exact milliseconds.
constexpr uint64_t kTickMs = platform::Clock::kTickMs;

// Counts overlapping matches too, because each search restarts one character after the last hit:
// "+++" is found twice in "++++". The tests use it to prove that a text was sent an exact number
// of times.
std::size_t Occurrences(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string_view::npos;
       at = hay.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

struct ReportRec {
  int code;
  std::string text;
  uint64_t ms;
};

// The manager's side of the node: every report, with the virtual time it was made.
class RecordingNode final : public CallServices {
 public:
  explicit RecordingNode(platform::Clock& clock) : clock_(clock) {}
  // Stores the numeric form of the code, which is what the tests compare with, and a copy of the
  // text, so that a record does not depend on the caller's buffer. The time comes from the same
  // virtual clock that drives the cell.
  void Report(ReportCode rc, std::string_view text) override {
    const int code = Wire(rc);
    reports.push_back({code, std::string(text), clock_.MonotonicMs()});
  }
  bool UserOn() const override { return false; }
  bool MayOpen(std::string_view, std::string_view) override { return false; }
  void Recycle() override {}
  bool UseMultiAdmin() override { return false; }
  std::string SysOpName() override { return ""; }

  // Both code and text must match exactly, including case. That matters here: code 3 "Waiting For
  // Connection" follows the modem's init string, while code 2 "Waiting for Connection" belongs to
  // start-up and to the end of a call.
  int Count(int code, std::string_view text) const {
    int n = 0;
    for (const auto& r : reports) n += r.code == code && r.text == text;
    return n;
  }
  bool Has(int code, std::string_view text) const { return Count(code, text) > 0; }
  // The position of the first such report at or after `from`, or -1.
  int Index(int code, std::string_view text, int from = 0) const {
    // A negative `from` would turn into a huge position and find nothing, which is why
    // CloseReports replaces a failed index by 0 before searching on.
    for (std::size_t i = static_cast<std::size_t>(from); i < reports.size(); ++i) {
      if (reports[i].code == code && reports[i].text == text) return static_cast<int>(i);
    }
    return -1;
  }
  // `nth` counts from 1 and goes down only on a match. With fewer matches the result is 0, which
  // looks like a report made at time 0, so a test should first establish that the report exists.
  uint64_t TimeOf(int code, std::string_view text, int nth = 1) const {
    for (const auto& r : reports) {
      if (r.code == code && r.text == text && --nth == 0) return r.ms;
    }
    return 0;
  }

  std::vector<ReportRec> reports;

 private:
  platform::Clock& clock_;
};

// The modem at the far end of the line, with the caller behind it.
struct FakeModem {
  MemoryLine* line = nullptr;
  platform::Clock* clock = nullptr;
  std::string heard;                                     // every byte the host sent
  std::vector<std::pair<uint64_t, std::string>> pieces;  // when each read of it arrived
  std::string connect_text;                              // what "ATA" gives; "" draws no answer
  bool online = false;
  // When set, a carrier lost without Drop() is raised again by the next Serve, so a DTR drop alone
  // does not end the call.
  bool ignores_dtr = false;
  // When false, "ATH0" is still counted in `hangups` but the carrier stays up.
  bool honours_ath = true;
  int hangups = 0;
  // Bytes since the last CR, kept across reads, so a command may arrive in several pieces. Tests
  // that clear `heard` leave this and `pieces` as they are.
  std::string cmd;
  std::function<void(FakeModem&)> caller;  // runs on new data while online

  void Say(std::string_view text) {
    line->peer().write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  // Clears the flag together with the carrier. With `online` left set, Serve would take the loss
  // for a DTR drop by the host, and a modem with `ignores_dtr` would bring the carrier back.
  void Drop() {
    online = false;
    line->setCarrier(false);
  }
  void Serve(MemoryComPort& p) {
    // Drop() clears both, so being online without a carrier means that the host's end took the
    // carrier down. The modem either resists and raises it again or accepts that the call is over.
    if (online && !line->carrierUp()) {
      if (ignores_dtr) {
        line->setCarrier(true);
      } else {
        online = false;
      }
    }
    std::string got;
    uint8_t buf[4096];
    for (std::size_t n = p.read(buf, sizeof buf); n > 0; n = p.read(buf, sizeof buf)) {
      got.append(reinterpret_cast<const char*>(buf), n);
    }
    // Without this return, idle passes would add empty entries to `pieces`, whose times the tests
    // read, and would run `caller` although nothing new had arrived.
    if (got.empty()) return;
    heard += got;
    pieces.emplace_back(clock->MonotonicMs(), got);
    for (char c : got) {
      if (c != '\r') {
        cmd.push_back(c);
        continue;
      }
      const std::string line_text = cmd;
      cmd.clear();
      // Only the end of the line is compared, because other bytes can precede a command: the LF of
      // an earlier "\r\n" stays in `cmd`, and "+++" followed directly by "ATH0" and a CR is
      // collected as "+++ATH0". A second "ATA" during a call is ignored, and an empty connect_text
      // leaves the ring unanswered.
      if (line_text.ends_with("ATA") && !online && !connect_text.empty()) {
        Say("\r\n" + connect_text + "\r\n");
        line->setCarrier(true);
        online = true;
      } else if (line_text.ends_with("ATH0")) {
        ++hangups;
        if (honours_ath) Drop();
      }
    }
    // Runs after the commands have been handled, so the read that brought "ATA" and put the modem
    // online already reaches the caller.
    if (online && caller) caller(*this);
  }
  // What the host sent after the first `marker` (everything when it is empty).
  std::string After(std::string_view marker) const {
    // A marker that was not heard gives an empty string, so a comparison with a non-empty expected
    // text fails instead of matching the whole stream.
    const std::size_t at = heard.find(marker);
    return at == std::string::npos ? std::string() : heard.substr(at + marker.size());
  }
};

// The cell with everything around it: context, line, modem, link, settings and text files.
class AnswerRig {
 public:
  // With the default of 0 the line adds no transmission delay, so the times measured in the rig
  // are those of the cell's own waits. Both ends are opened before the script is set, and the
  // context gets its node and link before any cell is added.
  explicit AnswerRig(long bps = 0) : line(clock, bps), link(ctx) {
    ctx.node = &node;
    ctx.link = &link;
    line.host().open(1, 0);
    line.peer().open(1, 0);
    modem.line = &line;
    modem.clock = &clock;
    line.setPeerScript([this](MemoryComPort& p) { modem.Serve(p); });
    // Makes HOSTINIT a plain CellProto and keeps its handle. A non-empty `hostinit` is therefore
    // the proof that the answering cell passed the call on, and the handle lets a test look up the
    // new cell.
    ctx.factory.Register("HOSTINIT",
                         [this](CellNetProt& net, std::string_view h, std::string_view p) {
                           hostinit = std::string(h);
                           return std::make_unique<CellProto>(net, h, p);
                         });
    // The three protocol switches use different spellings of yes on purpose to the effect that
    // Flag has to accept each one: "Y", "Yes" and "TRUE" pass by their first letter, while the "N"
    // of JUSTHANGUP does not.
    vars = {{"VLClientName", "CLIENT.EXE"},
            {"BANNERFILE", "BANNER.TXT"},
            {"INSTALLFILE", "INSTALL.TXT"},
            {"UseXmodem", "Y"},
            {"UseYmodem", "Yes"},
            {"UseZmodem", "TRUE"},
            {"JUSTHANGUP", "N"}};
    home.Write("TEXT/BANNER.TXT", "Welcome\nto the host\n");  // LF-only lines
    home.Write("TEXT/INSTALL.TXT", "Run it.\r\n");
  }
  ~AnswerRig() {
    // The refresh comes first, while the context can still reach the link and the node. Both
    // pointers are then cleared because `ctx` is declared before `node` and `link` and so outlives
    // them during destruction.
    ctx.CellDrv.NetRefresh();
    ctx.link = nullptr;
    ctx.node = nullptr;
  }

  // The node as the cell sees it: the rig's line, link, settings and records.
  class Services final : public CallServices {
   public:
    explicit Services(AnswerRig& rig) : rig_(rig) {}
    void Report(ReportCode rc, std::string_view text) override { rig_.node.Report(rc, text); }
    uint16_t NodeNum() const override { return 3; }
    // Keeps the node number instead of a plain flag, so a test can tell that the status was
    // removed (3) from the initial -1.
    void LeaveNodeStatus() override { rig_.stat_removed = NodeNum(); }
    void SetConSpeed(int32_t s) override { rig_.con_speed = s; }
    void SetIoRouted(bool r) override { rig_.io_routed = r; }
    // Goes through to the real link object, so the tests read the chosen piece size back with
    // link.FileBlock().
    void SetFileBlock(int32_t size) override { rig_.link.SetFileBlock(size); }
    platform::ComPort* Line() override { return &rig_.line.host(); }
    long LineSpeed() const override { return 2400; }
    std::string ModemInit() const override { return rig_.modem_init; }
    // A key that is not set and a key set to "" look the same to the cell: both give an empty
    // string, which Flag reads as no.
    std::string Setting(std::string_view k) const override {
      const auto it = rig_.vars.find(std::string(k));
      return it == rig_.vars.end() ? std::string() : it->second;
    }
    // Only the first character decides, and blanks are not skipped: "TRUE", "yes" and "1" are on,
    // while "", "N" and " Y" are off.
    bool Flag(std::string_view k) const override {
      const std::string v = Setting(k);
      return !v.empty() &&
             (v[0] == 'Y' || v[0] == 'y' || v[0] == 'T' || v[0] == 't' || v[0] == '1');
    }
    std::string Dir(std::string_view k) const override {
      if (k == "TEXTDIR") return rig_.home.str() + "TEXT/";
      if (k == "VLLAUNCHDIR") return rig_.home.str() + "LAUNCH/";
      return std::string();
    }

   private:
    AnswerRig& rig_;
  };

  // Each call makes a new handle and overwrites the old one, so Cell() follows the cell added
  // last.
  void AddCell() {
    handle = MakeCellHandle(ctx.handles);
    ctx.CellDrv.AddCell(std::make_unique<AnswerCell>(ctx.CellDrv, handle, "0", services));
  }
  // Looks the cell up each time instead of keeping a pointer, because the cell leaves the net once
  // HOSTINIT takes over the call. From then on the result is nullptr.
  AnswerCell* Cell() const { return dynamic_cast<AnswerCell*>(ctx.CellDrv.FindCell(handle)); }

  // One tick of virtual time and one pass of the cell net.
  void Tick(int n = 1) {
    // The clock moves before the net runs, so a wait that ends exactly on this tick is seen as
    // over in the same pass.
    for (int i = 0; i < n; ++i) {
      clock.AdvanceMs(kTickMs);
      ctx.CellDrv.RunNet();
    }
  }
  // Rounds up to whole ticks, so at least `ms` passes and up to almost one tick more. The argument
  // is unsigned: a caller that computes "deadline minus now" must do so before the deadline, or
  // the difference wraps to a huge number.
  void RunFor(uint64_t ms) { Tick(static_cast<int>((ms + kTickMs - 1) / kTickMs)); }
  // Ticks until pred holds, at most max_ms of virtual time; true if it held.
  bool RunUntil(const std::function<bool()>& pred, uint64_t max_ms) {
    // The condition is tested before each tick, so one that already holds costs no time, and once
    // more after the last tick.
    for (uint64_t t = 0; t <= max_ms; t += kTickMs) {
      if (pred()) return true;
      Tick();
    }
    return pred();
  }
  bool Heard(std::string_view text) const { return modem.heard.find(text) != std::string::npos; }

  // The cell has started and initialised the modem.
  void Ready() {
    // A failed ASSERT_TRUE in this helper, as in ToMenu, returns from the helper only; the failure
    // is recorded, but the calling test goes on with its next line.
    AddCell();
    ASSERT_TRUE(RunUntil([&] { return node.Has(3, "Waiting For Connection"); }, 5000));
  }
  // A call that rang and connected at 9600 and whose terminal did not answer the link request:
  // the protocol menu is out.
  void ToMenu() {
    // Must be set before the ring, since the modem looks at it when "ATA" arrives. No `caller` is
    // set, so all the link request tries run out first, about 11 s after the connection, and the
    // 30 s limit leaves room for that.
    modem.connect_text = "CONNECT 9600";
    Ready();
    modem.Say("\r\nRING\r\n");
    ASSERT_TRUE(RunUntil([&] { return Heard("Please Select an Option [ ]\b\b"); }, 30000));
  }
  // The step-99 reports, in order, from position `from`.
  bool CloseReports(int from = 0) const {
    // Each search starts at the place of the report before it, so four reports in the wrong order
    // fail. A missing one leaves -1, which the final comparison rejects even though the later
    // searches went on from 0.
    const int a = node.Index(3, "Transfer Complete", from);
    const int b = node.Index(6, "Stop Time", a < 0 ? 0 : a);
    const int c = node.Index(2, "*NEWHEADER", b < 0 ? 0 : b);
    const int d = node.Index(2, "Waiting for Connection", c < 0 ? 0 : c);
    return a >= 0 && b > a && c > b && d > c;
  }

  // The order of these members matters: the context, the node and the line are built with the
  // clock, and the link with the context, so each must be declared after what it uses. `services`
  // refers to the whole rig and comes last.
  test::ManualClock clock;
  test::ConsoleCapture console;
  test::TempDir home;
  CellContext ctx{clock, console};
  RecordingNode node{clock};
  MemoryLine line;
  P_NetObj link;
  FakeModem modem;
  std::map<std::string, std::string> vars;
  std::string modem_init = "ATZ";
  std::string handle;
  std::string hostinit;
  // Starts at -1 so that a speed never set differs from the 0 the cell sets when the link request
  // fails.
  int32_t con_speed = -1;
  bool io_routed = false;
  int stat_removed = -1;
  Services services{*this};
};

// --- OutInitString --------------------------------------------------------------------------

TEST(OutInitStringTest, PausesAndCarriageReturns) {
  struct Row {
    std::string text;
    std::string before_pause;  // on the wire before the first pause has run out
    std::string wire;
    int pauses;
  };
  // In "AT~|~" the CR waits for the first pause and the last pause still counts although nothing
  // follows it: "AT" at once, CR after 800 ms, finished after 1600 ms. In "~~ATH" nothing goes out
  // until both pauses are over.
  const Row rows[] = {
      {"ATZ", "ATZ", "ATZ", 0},
      {"AT&F|ATS0=0|", "AT&F\rATS0=0\r", "AT&F\rATS0=0\r", 0},
      {"ATZ~AT&C1", "ATZ", "ATZAT&C1", 1},
      {"~~ATH", "", "ATH", 2},
      {"AT~|~", "AT", "AT\r", 2},
      {"", "", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    test::ManualClock clock;
    MemoryLine line(clock, 0);
    line.host().open(1, 0);
    line.peer().open(1, 0);
    OutInitString out;
    out.Start(line.host(), clock, row.text);
    // The clock has not moved yet, so this first step alone must send everything up to the first
    // "~".
    bool done = out.Step();
    EXPECT_EQ(line.peer().peek(), row.before_pause);
    uint64_t elapsed = 0;
    while (!done && elapsed < 10000) {
      clock.AdvanceMs(10);
      elapsed += 10;
      done = out.Step();
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(line.peer().peek(), row.wire);
    // Each "~" costs 800 ms, and the 20 ms of slack covers the 10 ms steps of the loop. Two pauses
    // must therefore end from 1600 ms up to but not including 1620 ms.
    EXPECT_GE(elapsed, uint64_t{800} * static_cast<uint64_t>(row.pauses));
    EXPECT_LT(elapsed, uint64_t{800} * static_cast<uint64_t>(row.pauses) + 20);
  }
}

// --- Start-up and the modem's life between calls ---------------------------------------------

TEST(AnswerCellTest, StartsReportsAndInitialisesTheModem) {
  AnswerRig rig;
  rig.modem_init = "ATZ~AT&C1|ATS0=0";
  rig.line.host().setCarrierWatch(true);  // left on by the previous call
  rig.AddCell();
  EXPECT_TRUE(rig.io_routed);
  EXPECT_EQ(rig.stat_removed, 3);
  // No tick has run yet, so adding the cell is enough to produce these three reports and to switch
  // off the carrier watch.
  ASSERT_GE(rig.node.reports.size(), 3u);
  EXPECT_EQ(rig.node.reports[0].text, "Initializing Modem");
  EXPECT_EQ(rig.node.reports[1].text, "*NEWHEADER");
  EXPECT_EQ(rig.node.reports[2].text, "Waiting for Connection");
  EXPECT_FALSE(rig.line.host().carrierWatch());
  EXPECT_EQ(rig.Cell()->ProtoFile(), rig.home.str() + "LAUNCH/CLIENT.EXE");

  // 500 ms of settling, then "Recycling Modem", another 500 ms, and the init string.
  ASSERT_TRUE(rig.RunUntil([&] { return rig.node.Has(3, "Recycling Modem"); }, 2000));
  EXPECT_GE(rig.node.TimeOf(3, "Recycling Modem"), 500u);
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.modem.heard.empty(); }, 2000));
  const uint64_t sent_at = rig.modem.pieces.front().first;
  EXPECT_GE(sent_at - rig.node.TimeOf(3, "Recycling Modem"), 500u);
  EXPECT_EQ(rig.modem.heard, "ATZ");  // the "~" pauses
  EXPECT_FALSE(rig.node.Has(3, "Waiting For Connection"));
  ASSERT_TRUE(rig.RunUntil([&] { return rig.node.Has(3, "Waiting For Connection"); }, 2000));
  EXPECT_EQ(rig.modem.heard, "ATZAT&C1\rATS0=0\r");  // "|" is CR, and a CR ends the text

  // Idle, the modem is initialised again every 180 s.
  const uint64_t armed = rig.node.TimeOf(3, "Waiting For Connection");
  // Stops half a second before the 180 s are over and then steps half a second past them, so a
  // timer that is early or late by more than that fails.
  rig.RunFor(armed + 179'500 - rig.clock.MonotonicMs());
  EXPECT_EQ(rig.node.Count(3, "Recycling Modem"), 1);
  rig.RunFor(1'000);
  EXPECT_EQ(rig.node.Count(3, "Recycling Modem"), 2);
  // More than 180 s, because the idle time starts again only when the init string is out, after
  // another 500 ms wait and the 800 ms pause for "~". The 2 s that follow let the third init
  // string finish as well.
  rig.RunFor(182'000);
  EXPECT_EQ(rig.node.Count(3, "Recycling Modem"), 3);
  rig.RunFor(2'000);
  EXPECT_EQ(Occurrences(rig.modem.heard, "ATZAT&C1\rATS0=0\r"), 3u);
}

TEST(AnswerCellTest, CarrierAtStartIsHungUpFirst) {
  AnswerRig rig;
  // The carrier and the modem's own flag are set together to model a call still in progress when
  // the cell starts.
  rig.line.setCarrier(true);
  rig.modem.online = true;
  rig.AddCell();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.node.Has(3, "Waiting For Connection"); }, 5000));
  EXPECT_EQ(rig.line.host().dtrDrops(), 1);
  EXPECT_FALSE(rig.line.carrierUp());
  EXPECT_EQ(rig.modem.heard, "ATZ\r");  // no "+++": the DTR drop was enough
  EXPECT_LT(rig.modem.pieces.front().first, 3000u);
}

TEST(AnswerCellTest, RingIsAnsweredAndArmsTheSixtySecondTimer) {
  AnswerRig rig;  // the modem never connects
  rig.Ready();
  rig.modem.heard.clear();
  rig.modem.Say("\r\nRING\r\n");
  ASSERT_TRUE(rig.RunUntil([&] { return rig.node.Has(3, "Received RING"); }, 1000));
  EXPECT_EQ(rig.modem.heard, "ATA\r");
  // An empty hold shows that the ring was used up; left there, it could be examined again.
  EXPECT_TRUE(rig.Cell()->Hold().empty());
  const uint64_t rang = rig.node.TimeOf(3, "Received RING");
  // The first "Recycling Modem" comes from Ready(). The second must fall between 59.5 s and 60.5 s
  // after the ring, which shows that the ring's timer has replaced the 180 s idle timer.
  rig.RunFor(rang + 59'500 - rig.clock.MonotonicMs());
  EXPECT_EQ(rig.node.Count(3, "Recycling Modem"), 1);
  rig.RunFor(1'000);
  EXPECT_EQ(rig.node.Count(3, "Recycling Modem"), 2);
}

TEST(AnswerCellTest, NoCarrierReinitialisesAboutTwoSecondsLater) {
  AnswerRig rig;
  rig.Ready();
  rig.modem.Say("\r\nNO CARRIER\r\n");
  ASSERT_TRUE(rig.RunUntil([&] { return rig.node.Has(3, "Received NO CARRIER"); }, 1000));
  const uint64_t seen = rig.node.TimeOf(3, "Received NO CARRIER");
  ASSERT_TRUE(rig.RunUntil([&] { return rig.node.Count(3, "Recycling Modem") == 2; }, 5000));
  const uint64_t after = rig.node.TimeOf(3, "Recycling Modem", 2) - seen;
  EXPECT_GE(after, 36 * kTickMs);
  EXPECT_LE(after, 38 * kTickMs);
}

TEST(AnswerCellTest, TextIsExaminedOnlyAfterFourQuietTicks) {
  AnswerRig rig;
  rig.Ready();
  // There is no ring and no "ATA" before this text: the cell accepts a connection the modem
  // announces by itself.
  rig.modem.Say("\r\nCONNECT 9600\r\n");
  rig.Tick(4);  // read on the first, then three quiet ticks
  EXPECT_FALSE(rig.Cell()->Connected());
  // The first of these ticks is the fourth quiet one; the second leaves room for the cell to act
  // on it.
  rig.Tick(2);
  EXPECT_TRUE(rig.Cell()->Connected());
}

// --- Speeds ---------------------------------------------------------------------------------

TEST(AnswerCellTest, ConnectSpeedsAndPieceSizes) {
  struct Row {
    std::vector<std::string> reads;  // one tick apart
    int32_t speed;
    int32_t file_block;
    bool ata;
  };
  // The edge cases are a bare "CONNECT", which counts as 300; "2" and "6400" in separate reads,
  // which must be joined because the second arrives before four quiet ticks; and RING with CONNECT
  // in one read, where the connection wins and no "ATA" is sent.
  const Row rows[] = {
      {{"\r\nCONNECT 26400/ARQ\r\n"}, 26400, 2048, false},
      {{"\r\nCONNECT 14400\r\n"}, 14400, 1024, false},
      {{"\r\nCONNECT 9600\r\n"}, 9600, 768, false},
      {{"\r\nCONNECT 7200\r\n"}, 7200, 512, false},
      {{"\r\nCONNECT 2400\r\n"}, 2400, 350, false},
      {{"\r\nCONNECT\r\n"}, 300, 350, false},
      {{"\r\nCONNECT 24000\r\n"}, 24000, 2048, false},
      {{"\r\nCONNECT 12000\r\n"}, 12000, 1024, false},
      {{"\r\nCONNECT 33600\r\n"}, 33600, 2048, false},
      {{"\r\nCONNECT 4800/V42BIS\r\n"}, 4800, 350, false},
      {{"\r\nCONNECT 16800 LAPM\r\n"}, 16800, 1024, false},
      {{"\r\nCONNECT 48000\r\n"}, 48000, 2048, false},
      {{"\r\nCONNECT 2", "6400\r\n"}, 26400, 2048, false},
      {{"\r\nRING\r\n\r\nCONNECT 9600\r\n"}, 9600, 768, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reads.front() + (row.reads.size() > 1 ? row.reads.back() : ""));
    AnswerRig rig;
    rig.Ready();
    rig.modem.heard.clear();
    // Raised by hand, because these rows never send "ATA" and the modem would otherwise leave the
    // carrier down.
    rig.line.setCarrier(true);
    for (const std::string& piece : row.reads) {
      rig.modem.Say(piece);
      rig.Tick();
    }
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Cell()->Connected(); }, 1000));
    const std::string speed = std::to_string(row.speed);
    EXPECT_EQ(rig.con_speed, row.speed);
    EXPECT_EQ(rig.link.FileBlock(), row.file_block);
    EXPECT_TRUE(rig.node.Has(3, "CONNECT " + speed));
    EXPECT_TRUE(rig.node.Has(5, "Start Time"));
    EXPECT_TRUE(rig.node.Has(2, "Modem Connection established at " + speed + "bps"));
    EXPECT_TRUE(rig.console.Has(" at " + speed + " bps")) << "the console's call start line";
    EXPECT_EQ(rig.Heard("ATA"), row.ata);
    EXPECT_TRUE(rig.line.host().carrierWatch());
    EXPECT_TRUE(rig.Cell()->Hold().empty());
  }
}

TEST(AnswerCellTest, SpeedTextsAndPieceSizeBoundaries) {
  // 0 means that the text reports no connection, while a CONNECT without a usable number gives
  // 300. The 31200 case also guards against a search for "1200" that would match inside the longer
  // number.
  EXPECT_EQ(AnswerCell::ConnectSpeed("OK"), 0);
  EXPECT_EQ(AnswerCell::ConnectSpeed("  CONNECT 115200  "), 115200);
  EXPECT_EQ(AnswerCell::ConnectSpeed("  CONNECT 1200  "), 1200);
  EXPECT_EQ(AnswerCell::ConnectSpeed("  CONNECT 31200 ARQ"), 31200);
  EXPECT_EQ(AnswerCell::ConnectSpeed("  CONNECT FAST"), 300);
  // The pairs sit on both sides of each limit. A limit itself belongs to the smaller size: 9600 is
  // above 7200 but not above 9600, so it gives 768, and 9601 gives 1024.
  for (const auto& [speed, block] : std::vector<std::pair<int32_t, int32_t>>{{16801, 2048},
                                                                             {16800, 1024},
                                                                             {9601, 1024},
                                                                             {9600, 768},
                                                                             {7201, 768},
                                                                             {7200, 512},
                                                                             {4801, 512},
                                                                             {4800, 350},
                                                                             {300, 350}}) {
    EXPECT_EQ(AnswerCell::FileBlockFor(speed), block) << speed;
  }
}

// --- The link request -----------------------------------------------------------------------

TEST(AnswerCellTest, LinkRequestBytesAndTimingForASilentCaller) {
  AnswerRig rig;
  rig.modem.connect_text = "CONNECT 9600";
  rig.Ready();
  rig.modem.Say("\r\nRING\r\n");
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Heard("Initiation Failed\r\n"); }, 30000));
  const std::string expected =
      "Tessaline <TM> v1.00a\r\n"
      "\r\r\nInitiating Kavo-QZ Client/Server Session... "
      "\r\n\x1B[7<\rTRY 1"
      "\r\n\x1B[7<\rTRY 2"
      "\r\n\x1B[7<\rTRY 3"
      "\r\nInitiation Failed\r\n";
  // Compares the whole stream, so a stray byte, a fourth try or an early start of the offer would
  // fail here.
  EXPECT_EQ(rig.modem.After("ATA\r"), expected);
  // 2.5 s, the greeting, 2.5 s, then three tries of 2 s each.
  const uint64_t connected = rig.node.TimeOf(5, "Start Time");
  // Gives the time of the first read containing the text, counted from the connection. A text that
  // never came gives 0, which is far outside each of the ranges below.
  auto when = [&](std::string_view text) {
    for (const auto& [ms, piece] : rig.modem.pieces) {
      if (piece.find(text) != std::string::npos) return ms - connected;
    }
    return uint64_t{0};
  };
  // The allowance grows by one tick per stage, since each wait can end up to a tick late and the
  // delays add up.
  EXPECT_NEAR(static_cast<double>(when("Tessaline")), 2500, 2 * kTickMs);
  EXPECT_NEAR(static_cast<double>(when("TRY 1")), 5000, 3 * kTickMs);
  EXPECT_NEAR(static_cast<double>(when("TRY 2")), 7000, 4 * kTickMs);
  EXPECT_NEAR(static_cast<double>(when("TRY 3")), 9000, 5 * kTickMs);
  EXPECT_NEAR(static_cast<double>(when("Initiation Failed")), 11000, 6 * kTickMs);
  EXPECT_TRUE(rig.hostinit.empty());
  EXPECT_TRUE(rig.io_routed);
  EXPECT_TRUE(rig.Cell()->FailedCon());
  EXPECT_EQ(rig.con_speed, 0);

  // The offer follows: a form feed, the banner line by line, the menu.
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Heard("[ ]\b\b"); }, 5000));
  EXPECT_EQ(rig.modem.After("Initiation Failed\r\n"),
            "\x0C"
            "Welcome\r\nto the host\r\n"
            "\r\nPlease Select a File Transfer Protocol so we can send you\r\n"
            "the Tessaline Client:\r\n\n"
            "    [X] Xmodem\r\n    [Y] Ymodem\r\n    [Z] Zmodem\r\n"
            "    [G] Good-Bye\r\n"
            "\nPlease Select an Option [ ]\b\b");
  EXPECT_TRUE(rig.node.Has(3, "Sending Logon"));
  EXPECT_TRUE(rig.node.Has(3, "Selecting Protocol"));
  EXPECT_EQ(rig.Cell()->CurrentState(), AnswerCell::State::Choosing);
}

TEST(AnswerCellTest, QzokOnAnyTryHandsTheCallToHostInit) {
  for (int answer_on = 1; answer_on <= 3; ++answer_on) {
    SCOPED_TRACE(answer_on);
    AnswerRig rig;
    rig.modem.connect_text = "CONNECT 28800";
    const std::string cue = "TRY " + std::to_string(answer_on);
    bool answered = false;
    // The modem calls this on each new piece of data, so `answered` keeps the reply to one.
    // Matching the end of `heard` makes the answer follow the chosen try and not an earlier one.
    rig.modem.caller = [&](FakeModem& m) {
      if (!answered && m.heard.ends_with(cue)) {
        answered = true;
        // The literal is split because a hexadecimal escape takes every hex digit that follows:
        // written in one piece, "\x16after" would absorb the "a" and the "f".
        m.Say(
            "qzok\x16"
            "after");  // any case; what follows is the link's
      }
    };
    rig.Ready();
    rig.modem.Say("\r\nRING\r\n");
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.hostinit.empty(); }, 30000));
    // The handover and the removal of the answering cell need not fall in the same pass, so one
    // more tick is given before the lookup.
    rig.Tick();
    EXPECT_EQ(rig.Cell(), nullptr);  // disposed of
    EXPECT_NE(rig.ctx.CellDrv.FindCell(rig.hostinit), nullptr);
    EXPECT_FALSE(rig.io_routed);
    EXPECT_TRUE(rig.node.Has(9, "New Call"));
    EXPECT_EQ(rig.con_speed, 28800);
    EXPECT_EQ(rig.link.FileBlock(), 2048);
    EXPECT_TRUE(rig.modem.heard.ends_with(cue));  // no more tries, no failure text
    // Only the four letters may be taken from the port. A cell that read ahead would swallow the
    // first bytes meant for the link.
    EXPECT_EQ(rig.line.host().peek(),
              "\x16"
              "after");
  }
}

TEST(AnswerCellTest, JustHangUpEndsTheCallLikeAnyOther) {
  AnswerRig rig;
  rig.vars["JUSTHANGUP"] = "TRUE";
  rig.modem.connect_text = "CONNECT 9600";
  rig.Ready();
  rig.modem.Say("\r\nRING\r\n");
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Heard("Initiation Failed\r\n"); }, 30000));
  const uint64_t failed = rig.clock.MonotonicMs();
  // Start-up has already reported code 2 "*NEWHEADER" and "Waiting for Connection", so the closing
  // reports are searched only from here on.
  const int from = static_cast<int>(rig.node.reports.size());
  ASSERT_TRUE(rig.RunUntil([&] { return rig.line.host().dtrDrops() > 0; }, 3000));
  EXPECT_LE(rig.clock.MonotonicMs() - failed, 3 * kTickMs);         // right after it
  EXPECT_TRUE(rig.modem.heard.ends_with("Initiation Failed\r\n"));  // no offer
  EXPECT_TRUE(rig.CloseReports(from));
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.Cell()->Connected(); }, 2000));
  EXPECT_FALSE(rig.line.host().carrierWatch());
  // The modem is made ready again about a second later, not after the ring's 60 s.
  const uint64_t hung = rig.clock.MonotonicMs();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.node.Count(3, "Recycling Modem") == 2; }, 5000));
  EXPECT_LE(rig.clock.MonotonicMs() - hung, 22 * kTickMs);
}

// --- The offer ------------------------------------------------------------------------------

TEST(AnswerCellTest, OfferListsOnlyEnabledProtocolsAndIgnoresTheOthers) {
  AnswerRig rig;
  rig.vars["UseXmodem"] = "N";
  // Set but empty, which counts as switched off just like "N".
  rig.vars["UseZmodem"] = "";
  rig.ToMenu();
  EXPECT_TRUE(rig.Heard("the Tessaline Client:\r\n\n    [Y] Ymodem\r\n    [G] Good-Bye\r\n"));
  EXPECT_FALSE(rig.Heard("[X]"));
  EXPECT_FALSE(rig.Heard("[Z]"));
  rig.modem.heard.clear();
  // Two switched-off protocols and a CR: none may draw an echo, start a transfer or stay in the
  // hold.
  rig.modem.Say("xz\r");
  rig.RunFor(2000);
  EXPECT_EQ(rig.Cell()->CurrentState(), AnswerCell::State::Choosing);  // still waiting for a choice
  EXPECT_TRUE(rig.Cell()->Hold().empty());
  EXPECT_TRUE(rig.modem.heard.empty());
  EXPECT_FALSE(rig.node.Has(9, "New Call"));

  rig.modem.Say("g");
  // Taken after the key was sent but before the next tick, so the cell has not yet seen the key
  // and none of its reports can be missed.
  const int from = static_cast<int>(rig.node.reports.size());
  ASSERT_TRUE(rig.RunUntil([&] { return rig.line.host().dtrDrops() > 0; }, 3000));
  EXPECT_EQ(rig.modem.heard, "G\r\n\nCall Back Soon\r\n\n");
  EXPECT_TRUE(rig.CloseReports(from));
  EXPECT_FALSE(rig.line.carrierUp());
  ASSERT_TRUE(rig.RunUntil([&] { return rig.node.Count(3, "Recycling Modem") == 2; }, 3000));
}

TEST(AnswerCellTest, EndsOfTheOfferWithoutATransfer) {
  struct Row {
    const char* name;
    std::function<void(AnswerRig&)> act;
    bool hang_up;  // the carrier was still there at step 99
  };
  // With the carrier still up the cell has to drop DTR once. When the caller has already gone
  // there is nothing to hang up, so no drop is expected, yet the closing reports are the same.
  const Row rows[] = {
      {"N", [](AnswerRig& r) { r.modem.Say("N"); }, true},
      {"r", [](AnswerRig& r) { r.modem.Say("r"); }, true},
      {"carrier drop", [](AnswerRig& r) { r.modem.Drop(); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AnswerRig rig;
    rig.ToMenu();
    const int from = static_cast<int>(rig.node.reports.size());
    rig.modem.heard.clear();
    row.act(rig);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.node.Index(6, "Stop Time", from) >= 0; }, 3000));
    rig.RunFor(1000);
    EXPECT_TRUE(rig.CloseReports(from));
    // The code tells two reports with the same text apart: code 3 is part of every close checked
    // here, while code 2 would claim a transfer that never took place.
    EXPECT_FALSE(rig.node.Has(2, "Transfer Complete"));
    EXPECT_EQ(rig.line.host().dtrDrops(), row.hang_up ? 1 : 0);
    EXPECT_FALSE(rig.Heard("Call Back Soon"));
    EXPECT_FALSE(rig.Cell()->Connected());
    EXPECT_FALSE(rig.line.host().carrierWatch());
  }
}

TEST(AnswerCellTest, TransferThatCannotStartStillGetsTheClosingTexts) {
  AnswerRig rig;  // the in-memory line lends no descriptor: no engine can start
  rig.ToMenu();
  rig.modem.heard.clear();
  rig.modem.Say("Y");
  ASSERT_TRUE(rig.RunUntil([&] { return rig.node.Has(6, "Stop Time"); }, 10000));
  EXPECT_EQ(rig.modem.heard,
            "Y\r\n\nStart YMODEM receive for CLIENT.EXE now.\r\n\n"
            "\n\n\rRun it.\r\n\n\r");
  EXPECT_TRUE(rig.node.Has(2, "Transfer Failed"));
  EXPECT_FALSE(rig.node.Has(2, "Transfer Complete"));
  EXPECT_TRUE(rig.node.Has(3, "Transfer Complete"));
  EXPECT_TRUE(rig.node.Has(3, "Sending Client (YModem)"));
  EXPECT_TRUE(rig.node.Has(2, "Sending Client via YModem"));
  // 2.5 s before the closing texts, 2.5 s after them.
  const uint64_t failed = rig.node.TimeOf(2, "Transfer Failed");
  // The last piece heard is the closing text, because the hang-up that follows works by DTR and
  // sends nothing.
  EXPECT_NEAR(static_cast<double>(rig.modem.pieces.back().first - failed), 2500, 2 * kTickMs);
  EXPECT_NEAR(static_cast<double>(rig.node.TimeOf(6, "Stop Time") - failed), 5000, 3 * kTickMs);
}

TEST(AnswerCellTest, ACallerWhoChoosesNothingIsHungUpAfterTheOfferWait) {
  struct Row {
    const char* setting;  // OFFERWAIT; nullptr: not set
    uint64_t wait_ms;
  };
  // Blanks around the number are accepted, so " 12 " means 12 s. A missing value, "0" and "x" all
  // fall back to 60 s.
  const Row rows[] = {{nullptr, 60000}, {"5", 5000}, {" 12 ", 12000}, {"0", 60000}, {"x", 60000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting ? row.setting : "(none)");
    AnswerRig rig;
    if (row.setting) rig.vars["OFFERWAIT"] = row.setting;
    rig.ToMenu();
    const uint64_t menu = rig.clock.MonotonicMs();
    const int from = static_cast<int>(rig.node.reports.size());
    rig.modem.heard.clear();
    // Keys that choose nothing do not extend the wait.
    rig.RunFor(row.wait_ms / 2);
    rig.modem.Say("q?");
    // Both halves are rounded up to whole ticks, which can add almost two ticks, so stopping three
    // ticks short stays inside the wait.
    rig.RunFor(row.wait_ms / 2 - 3 * kTickMs);
    EXPECT_EQ(rig.Cell()->CurrentState(), AnswerCell::State::Choosing);
    EXPECT_EQ(rig.line.host().dtrDrops(), 0);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.line.host().dtrDrops() > 0; }, 5000));
    // Measured from the menu, not from the keys. If "q?" had restarted the wait, the 5 s row would
    // end at about 7.5 s.
    EXPECT_NEAR(static_cast<double>(rig.node.TimeOf(6, "Stop Time") - menu),
                static_cast<double>(row.wait_ms), 3 * kTickMs);
    EXPECT_TRUE(rig.node.Has(
        2, "No protocol chosen in " + std::to_string(row.wait_ms / 1000) + " seconds: hung up"));
    EXPECT_TRUE(rig.CloseReports(from));
    EXPECT_TRUE(rig.modem.heard.find("Call Back Soon") == std::string::npos);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.Cell()->Connected(); }, 3000));
    EXPECT_FALSE(rig.line.carrierUp());
  }
}

// --- HangUp ---------------------------------------------------------------------------------

class HangUpTest : public ::testing::Test {
 protected:
  // Each test starts in the middle of a call at 2400 bps, with the carrier up and the modem
  // online, and DTR not yet dropped.
  HangUpTest() : line(clock, 2400) {
    line.host().open(1, 2400);
    line.peer().open(1, 2400);
    modem.line = &line;
    modem.clock = &clock;
    modem.online = true;
    line.setCarrier(true);
    line.setPeerScript([this](MemoryComPort& p) { modem.Serve(p); });
  }
  // Steps the machine every 10 ms until it finishes; returns the time it took.
  uint64_t Run(HangUp& h, uint64_t max_ms = 60000) {
    const uint64_t start = clock.MonotonicMs();
    while (!h.Step() && clock.MonotonicMs() - start < max_ms) {
      clock.AdvanceMs(10);
      // Notes the first DTR drop only, with what the modem had heard by then. The clock has
      // already moved when this is checked, so 0 can stand for "not yet", and the noted time can
      // be up to 10 ms late.
      if (line.host().dtrDrops() > 0 && dtr_at == 0) {
        dtr_at = clock.MonotonicMs() - start;
        heard_at_dtr = modem.heard;
      }
    }
    return clock.MonotonicMs() - start;
  }

  test::ManualClock clock;
  MemoryLine line;
  FakeModem modem;
  uint64_t dtr_at = 0;
  std::string heard_at_dtr;
};

TEST_F(HangUpTest, QueuedOutputDrainsBeforeDtrDrops) {
  // At ten bits a character, 2400 bps carries 240 characters a second, and 600 / 240 is 2.5 s.
  const std::string text(600, 'q');  // 2.5 s at 2400 bps
  line.host().writeText(text);
  HangUp h;
  h.Start(line.host(), clock, 2400);
  Run(h);
  EXPECT_EQ(heard_at_dtr, text);
  EXPECT_GE(dtr_at, 2400u);
  EXPECT_LE(dtr_at, 2600u);
  // No escape rounds were needed, since the modem accepted the DTR drop.
  EXPECT_EQ(h.Rounds(), 0);
  EXPECT_FALSE(line.carrierUp());
}

TEST_F(HangUpTest, DrainIsBoundedByTheLineSpeed) {
  line.host().writeText(std::string(600, 'q'));
  line.host().stall(60000);  // nothing moves
  HangUp h;
  h.Start(line.host(), clock, 2400);
  Run(h);
  EXPECT_GE(dtr_at, 3500u);  // 2.5 s at the line speed, plus 1 s
  EXPECT_LE(dtr_at, 3520u);

  HangUp unknown;  // no speed known: at most 10 s
  // The first hang-up ended the call, so both the carrier and the modem's flag are set again for
  // the second one.
  line.setCarrier(true);
  modem.online = true;
  line.host().writeText("more");
  line.host().stall(60000);
  dtr_at = 0;
  // The count of drops keeps growing and is already 1 here, so Run() would note a drop at once.
  // This loop waits for the count to change instead.
  const int before = line.host().dtrDrops();
  const uint64_t start = clock.MonotonicMs();
  unknown.Start(line.host(), clock, 0);
  while (line.host().dtrDrops() == before && clock.MonotonicMs() - start < 20000) {
    unknown.Step();
    clock.AdvanceMs(10);
  }
  EXPECT_NEAR(static_cast<double>(clock.MonotonicMs() - start), 10000, 20);
}

TEST_F(HangUpTest, ModemIgnoringDtrGetsEscapeAndAthAtMostTenTimes) {
  line.setBps(0);  // each write arrives whole, at the time it was made
  modem.ignores_dtr = true;
  modem.honours_ath = false;
  HangUp h;
  h.Start(line.host(), clock, 2400);
  Run(h, 120000);
  // DTR is dropped once at the start, not again in each round.
  EXPECT_EQ(line.host().dtrDrops(), 1);
  EXPECT_EQ(h.Rounds(), 10);
  EXPECT_EQ(Occurrences(modem.heard, "+++"), 10u);
  EXPECT_EQ(Occurrences(modem.heard, "ATH0\r"), 10u);
  EXPECT_EQ(modem.hangups, 10);
  // Each "+++" with a second of silence before it and after it.
  uint64_t last = 0;
  for (const auto& [ms, piece] : modem.pieces) {
    if (piece.starts_with("+++") || piece.starts_with("ATH0")) {
      // The gap before "+++" is the silence ahead of the escape, and the gap before "ATH0" is the
      // silence after it. Both are measured from the piece that came before.
      EXPECT_GE(ms - last, 1000u) << piece;
    }
    last = ms;
  }
}

TEST_F(HangUpTest, ModemAnsweringAthStopsTheRounds) {
  modem.ignores_dtr = true;
  HangUp h;
  h.Start(line.host(), clock, 2400);
  Run(h);
  // The modem brings the carrier back after the DTR drop, so one round is needed. Its answer to
  // "ATH0" clears the online flag as well, the carrier stays down and no second round follows.
  EXPECT_EQ(h.Rounds(), 1);
  EXPECT_EQ(modem.hangups, 1);
  EXPECT_FALSE(line.carrierUp());
  EXPECT_TRUE(modem.heard.starts_with("+++"));
}

TEST_F(HangUpTest, NoCarrierNothingToDo) {
  modem.Drop();
  HangUp h;
  h.Start(line.host(), clock, 2400);
  // Without a carrier the very first step reports that it is finished, before any time has passed.
  EXPECT_TRUE(h.Step());
  EXPECT_EQ(line.host().dtrDrops(), 0);
  // Lets five more seconds go by, so that anything queued by mistake would have reached the modem
  // before the check.
  clock.AdvanceMs(5000);
  EXPECT_TRUE(modem.heard.empty());
}

}  // namespace
}  // namespace tess
