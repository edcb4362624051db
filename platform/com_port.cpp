// Line selection: the one place that knows which backend a line setting names.
#include "platform/com_port.h"

#include "platform/com_tcp.h"
#include "platform/com_termios.h"

namespace tess::platform {

std::string DefaultLine(int port) {
  if (port < 1) return "";
  return "/dev/ttyS" + std::to_string(port - 1);
}

std::string NodeLine(std::string_view line_setting, int port) {
  return line_setting.empty() ? DefaultLine(port) : std::string(line_setting);
}

bool ParseTcpLine(std::string_view line, std::string* host, int* port) {
  constexpr std::string_view kPrefix = "tcp:";
  if (line.substr(0, kPrefix.size()) != kPrefix) return false;
  const std::string_view rest = line.substr(kPrefix.size());
  // The last colon splits, so a bracket-free IPv6 host still parses as "tcp:::1:2323".
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view digits = rest.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return false;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  std::string_view h = rest.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (host) *host = std::string(h);
  if (port) *port = value;
  return true;
}

LineFactory::LineFactory(Clock& clock) : clock_(clock) {}
LineFactory::~LineFactory() = default;

std::unique_ptr<ComPort> LineFactory::make(const std::string& line, const ModemSettings& modem,
                                           std::string* why) {
  const auto refuse = [&](std::string text) -> std::unique_ptr<ComPort> {
    if (why) *why = std::move(text);
    return nullptr;
  };
  if (line.empty()) return refuse("no line: LINE= is not set and PORT= names no port");
  if (line.rfind("tcp:", 0) == 0) {
    std::string host;
    int port = 0;
    if (!ParseTcpLine(line, &host, &port)) {
      return refuse("LINE=" + line + ": not a device path or tcp:HOST:PORT");
    }
    auto& listener = listeners_[line];
    if (!listener) listener = std::make_shared<TcpListener>(host, port);
    return std::make_unique<TcpComPort>(listener, clock_, modem);
  }
  // A device is named by its path; anything else is a mistyped setting, not a file to look for
  // in whatever directory the node was started from.
  if (line.front() != '/') return refuse("LINE=" + line + ": not a device path or tcp:HOST:PORT");
  return std::make_unique<TermiosComPort>(line, clock_);
}

}  // namespace tess::platform
