// What a graphical program asks of the system: the screen it draws for, the window metrics, its
// own path and the directories it maps, the single-instance lock, random numbers and the cursor.
//
// The screen is not the monitor: it is 800 by 600 at depth 24 unless the program is told
// otherwise (--screen WxH, a test), so the designer and every client agree about font sizes
// and input-box heights. The metrics are pinned, so window sizes do not follow a desktop theme.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace tess::wl {

enum class Cursor { kArrow, kHourglass };

class System {
 public:
  static constexpr int kCaptionHeight = 20;
  static constexpr int kMenuHeight = 18;
  static constexpr int kBorder = 1;

  System();
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  int screen_width() const { return screen_w_; }
  int screen_height() const { return screen_h_; }
  // Bits per pixel: 24, or 4 or 8 where a test asks.
  int screen_depth() const { return depth_; }
  void SetScreen(int width, int height, int depth = 24) {
    screen_w_ = width;
    screen_h_ = height;
    depth_ = depth;
  }

  // The program's own file (/proc/self/exe) and the directories the programs call the Windows
  // and System directories (mapped; empty until set).
  std::string OwnPath() const;
  const std::string& windows_dir() const { return windows_dir_; }
  const std::string& system_dir() const { return system_dir_; }
  void MapDirectories(std::string windows_dir, std::string system_dir) {
    windows_dir_ = std::move(windows_dir);
    system_dir_ = std::move(system_dir);
  }

  // Takes the lock `name` in the private runtime directory for as long as this object lives;
  // false when another process holds it (a previous instance runs) or it cannot be made.
  bool TakeInstanceLock(const std::string& name);

  // Random numbers from a seeded generator: 0 ... n-1 (0 when n is 0). Reseed makes runs repeat.
  uint32_t Random(uint32_t n);
  void Reseed(uint32_t seed) { random_.seed(seed); }

  // The cursor: the toolkit installs the sink; without one nothing shows.
  void SetCursor(Cursor c) {
    cursor_ = c;
    if (cursor_sink_) cursor_sink_(c);
  }
  Cursor cursor() const { return cursor_; }
  void SetCursorSink(std::function<void(Cursor)> sink) { cursor_sink_ = std::move(sink); }

 private:
  int screen_w_ = 800, screen_h_ = 600, depth_ = 24;
  std::string windows_dir_, system_dir_;
  int lock_fd_ = -1;
  std::mt19937 random_{12345};
  Cursor cursor_ = Cursor::kArrow;
  std::function<void(Cursor)> cursor_sink_;
};

}  // namespace tess::wl
