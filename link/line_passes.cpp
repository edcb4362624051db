#include "link/line_passes.h"

#include "cellrt/cellnet.h"

namespace tess {

LinePasses::LinePasses(std::function<PSyncObj*()> link, CellNetProt& net,
                       std::function<bool()> routed, std::function<bool()> ended)
    : link_(std::move(link)), net_(net), routed_(std::move(routed)), ended_(std::move(ended)) {}

bool LinePasses::LinkStep() {
  if (PSyncObj* l = link_()) {
    l->SetRouted(routed_ && routed_());
    l->Run();
  }
  return !(ended_ && ended_());
}

bool LinePasses::NetStep(bool delivery) {
  // The cells see whatever the link has taken so far.
  seen_link_ = link_();
  seen_ = seen_link_ ? Taken(*seen_link_) : 0;
  if (delivery) {
    net_.RunDelivery();
  } else {
    net_.RunNet();
  }
  return !(ended_ && ended_());
}

uint64_t LinePasses::Taken(const PSyncObj& link) { return link.FramesIn() + link.Received(); }

bool LinePasses::Undelivered(const PSyncObj& link) const {
  return &link != seen_link_ || Taken(link) != seen_;
}

bool LinePasses::Undelivered() const {
  const PSyncObj* l = link_();
  return l && Undelivered(*l);
}

bool LinePasses::Beat() {
  for (int step = 0; step < 5; ++step) {
    if (!(step % 2 == 0 ? LinkStep() : NetStep(false))) return false;
  }
  return DrainBusyStack(false);
}

bool LinePasses::DrainBusyStack(bool delivery) {
  for (int extra = 0; extra < kExtraPasses; ++extra) {
    const PSyncObj* l = link_();
    if (!l || l->StackUsed() <= kBusyStack) break;
    if (!NetStep(delivery)) return false;
  }
  return true;
}

bool LinePasses::Between(platform::Clock& clock) {
  const uint64_t until = clock.MonotonicMs() + kBetweenMs;
  for (;;) {
    if (!LinkStep() || !NetStep(true)) return false;
    // As in the heartbeat: while commands pile up (a fast line brings several pieces a run,
    // the cells take one each a pass), more delivery passes.
    if (!DrainBusyStack(true)) return false;
    if (!LinkStep()) return false;
    PSyncObj* l = link_();
    if (!l || clock.MonotonicMs() >= until) return true;
    // Again while the link has more at once, the pass left messages for cells (what the master
    // took from the link for a cell reaches it in the next delivery pass), or the last link run
    // took in packets no cell pass has seen.
    if (l->Waits().within_ms != 0 && net_.QueuedMessages() == 0 && !Undelivered(*l)) return true;
  }
}

PSyncObj::LineWait LinePasses::Waits() {
  PSyncObj* l = link_();
  if (!l) return {};
  PSyncObj::LineWait w = l->Waits();
  if (Undelivered(*l)) w.within_ms = 0;
  return w;
}

}  // namespace tess
