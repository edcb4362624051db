#include "client/design_text.h"

#include <cstddef>

#include "common/vars.h"

namespace tess {

namespace {

constexpr std::size_t kNumber = 3;  // a number or a pair

class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}
  bool Skip(std::size_t n) {
    if (at_ + n > d_.size()) return false;
    at_ += n;
    return true;
  }
  // A string: its length character, then that many characters; a length below 32 is empty.
  bool String(std::string* out) {
    if (at_ >= d_.size()) return false;
    const auto len = static_cast<unsigned char>(d_[at_++]);
    const std::size_t n = len < 32 ? 0 : len - 32u;
    if (at_ + n > d_.size()) return false;
    *out = std::string(d_.substr(at_, n));
    at_ += n;
    return true;
  }
  int Next() { return at_ < d_.size() ? static_cast<unsigned char>(d_[at_++]) : -1; }
  int Peek() const { return at_ < d_.size() ? static_cast<unsigned char>(d_[at_]) : -1; }

 private:
  std::string_view d_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<DesignItem> ReadDesignItems(std::string_view design) {
  std::vector<DesignItem> out;
  Reader r(design);
  for (int c = r.Next(); c >= 0; c = r.Next()) {
    switch (c) {
      case 'C':
        r.Skip(kNumber);
        continue;
      case 'W':
      case 'L':
        r.Skip(2 * kNumber);
        continue;
      default:
        break;
    }
    const int second = r.Peek();
    auto two = [&](char a, std::string_view seconds) {
      return c == a && second >= 0 && seconds.find(static_cast<char>(second)) != std::string::npos;
    };
    std::string a, b;
    if (two('R', "EF") || two('E', "EF") || two('F', "BIE")) {
      r.Next();
      r.Skip(2 * kNumber);
    } else if (two('T', "F")) {
      r.Next();
      if (r.Skip(5 * kNumber) && r.String(&a) && r.String(&b)) {
        out.push_back({DesignItem::Text, {}, StandardDecode(b)});
      }
    } else if (two('T', "R")) {
      r.Next();
      if (r.Skip(2 * kNumber) && r.String(&a))
        out.push_back({DesignItem::Text, {}, StandardDecode(a)});
    } else if (two('T', "B")) {
      r.Next();
      if (r.Skip(2 * kNumber) && r.String(&a) && r.String(&b)) {
        out.push_back({DesignItem::Button, a, b});
      }
    } else if (two('G', "I")) {
      r.Next();
      if (r.Skip(kNumber)) r.String(&a);
    } else if (two('G', "M")) {
      r.Next();
      if (r.Skip(kNumber) && r.String(&a)) r.String(&b);
    } else if (two('I', "B") || two('B', "CR")) {
      r.Next();
      if (r.Skip(2 * kNumber) && r.String(&a)) out.push_back({DesignItem::Field, a, {}});
    } else if (c == 'R' || c == 'E' || c == 'F' || c == 'T' || c == 'G' || c == 'I' || c == 'B') {
      r.Next();  // a second letter no record has: consumed with the first
    }
  }
  return out;
}

}  // namespace tess
