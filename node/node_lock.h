// One process per node: a node holds HOME/NODE<n>.LCK (an advisory flock) for its whole life,
// so a second velor started for the same node number, beside the one the manager runs, is
// refused before it touches the line, the spool directory or the node status table. The lock
// goes with the process, however it ends; the small file stays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tess {

class NodeLock {
 public:
  // The lock for `node` in `home` (ending in "/"); null when another process holds it or the
  // file cannot be opened, with the reason in *why.
  static std::unique_ptr<NodeLock> Take(const std::string& home, uint16_t node, std::string* why);
  ~NodeLock();
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;

 private:
  explicit NodeLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tess
