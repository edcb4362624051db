/*
 * Turns the bytes of a design into a list of elements and back. ReadDesign runs a Reader over the
 * input, which carries the current colours and origin from record to record, so the order of the
 * records decides how later elements come out. Elements, problems and failed pictures gather in
 * one DesignRead. In the other direction EncodeDesign feeds elements one at a time to a Writer,
 * and SaveDesign hands the finished bytes to an AtomicFile. The Writer undoes the frame widening
 * and the negated text height of designer mode, so its input is elements as that mode returns
 * them; display mode shifts corners, and nothing here shifts them back.
 */
#include "display/design_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cmdline/cmdline.h"
#include "common/atomic_file.h"
#include "common/text.h"
#include "common/vars.h"

namespace tess::display {

namespace {

constexpr size_t kDesignerTextMax = 80;
constexpr size_t kDesignerFaceMax = 255;
constexpr size_t kDesignerFileMax = 128;
// The frame counts towards this limit, in designer reading and in writing alike.
constexpr size_t kMaxElements = 1000;
constexpr int kFixedHeight = 22;
constexpr int kPlaceholderSize = 40;
constexpr const char kRecordEnd[] = "\x1b\r\n";

std::string Hex2(unsigned char c) {
  static const char* digits = "0123456789ABCDEF";
  return std::string{digits[c >> 4], digits[c & 15]};
}

// One pass over the bytes, record by record.
class Reader {
 public:
  // The options and the result are held by reference and must outlive the Reader; ReadDesign uses
  // it as a temporary inside one statement.
  Reader(std::string_view bytes, const ReadOptions& options, DesignRead& out)
      : b_(bytes), opt_(options), out_(out) {}

  // Stray bytes are remembered by the offset of the first one and reported once, when a record, a
  // line end or the end of the input closes the stretch: three of them from offset 10 on make one
  // problem at 10.
  void Run() {
    size_t unknown_from = std::string::npos;
    while (at_ < b_.size()) {
      const size_t start = at_;
      const auto c = static_cast<unsigned char>(b_[at_++]);
      if (Opens(c)) {
        if (unknown_from != std::string::npos) {
          Problem(unknown_from, "bytes that open no record");
          unknown_from = std::string::npos;
        }
        // Record moves at_ past the fields even when it drops the record, so after true the scan
        // goes on behind them. False ends the whole read and keeps the elements gathered so far.
        if (!Record(static_cast<char>(c), start)) return;  // cut off by the end of the file
        // The usual end of a record, passed at once (the loop would skip it byte by byte).
        if (b_.substr(at_, 3) == std::string_view(kRecordEnd, 3)) at_ += 3;
        continue;
      }
      if (c == 27 || c == '\r' || c == '\n') {
        if (unknown_from != std::string::npos) {
          Problem(unknown_from, "bytes that open no record");
          unknown_from = std::string::npos;
        }
        continue;
      }
      if (unknown_from == std::string::npos) unknown_from = start;
    }
    if (unknown_from != std::string::npos) Problem(unknown_from, "bytes that open no record");
  }

 private:
  // Judges first letters only. Record consumes the second letter even when the code is unknown, so
  // in "RC" the C is not taken for the start of a colour record.
  static bool Opens(unsigned char c) {
    switch (c) {
      case 'C':
      case 'W':
      case 'L':
      case 'R':
      case 'E':
      case 'F':
      case 'T':
      case 'G':
      case 'I':
      case 'B':
        return true;
      default:
        return false;
    }
  }
  void Problem(size_t offset, std::string what) {
    out_.problems.push_back({offset, std::move(what)});
  }

  // Field readers: false when the file ends inside the field (the record is cut off).
  bool Number(int64_t* v) {
    // Too few bytes are told by the return value, an impossible number by bad_. In the second case
    // the three bytes are still consumed, so the record's later fields stay aligned. The bytes go
    // through unsigned char because the first digit may be a character up to 255, which a signed
    // char would make negative.
    if (b_.size() - at_ < 3) return false;
    const auto c1 = static_cast<unsigned char>(b_[at_]);
    const auto c2 = static_cast<unsigned char>(b_[at_ + 1]);
    const auto c3 = static_cast<unsigned char>(b_[at_ + 2]);
    at_ += 3;
    *v = (int64_t{c1} - 32) * 8649 + (int64_t{c2} - 32) * 93 + (int64_t{c3} - 32);
    // A character below 32 would make the value negative, one above 124 in the last two places
    // is no base-93 digit; no writer makes either.
    if (c1 < 32 || c2 < 32 || c3 < 32 || c2 > 124 || c3 > 124 || *v > kMaxNumber) bad_ = true;
    return true;
  }
  // Splits one number at 1024: 41600 is 40 * 1024 + 640, so a is 640 and b is 40. A negative
  // number comes only from characters below 32; it gives 0 and 0, and bad_ already condemns the
  // record.
  bool Pair(int* a, int* b) {
    int64_t v = 0;
    if (!Number(&v)) return false;
    *a = static_cast<int>(v < 0 ? 0 : v % 1024);
    *b = static_cast<int>(v < 0 ? 0 : v / 1024);
    return true;
  }
  bool Corners(Shape* s) { return Pair(&s->x1, &s->y1) && Pair(&s->x2, &s->y2); }
  // A string field, as a view into the bytes (no copy until it is kept).
  bool String(std::string_view* s) {
    if (at_ >= b_.size()) return false;
    const size_t where = at_;
    const auto len = static_cast<unsigned char>(b_[at_++]);
    if (len < 32) {
      // This does not set bad_: the record is still taken, with an empty string here, and its next
      // field starts right after the length character.
      Problem(where, "a length character below 32");
      *s = {};
      return true;
    }
    const size_t n = len - 32u;
    // A length reaching past the end means a cut-off record, not a shorter string. at_ never
    // passes the size, so the subtraction cannot wrap.
    if (b_.size() - at_ < n) return false;
    *s = b_.substr(at_, n);
    at_ += n;
    return true;
  }

  // Designer mode keeps texts and names of at most 80 characters.
  void Keep(std::string_view s, size_t max, std::string* to) {
    if (opt_.mode == ReadMode::kDesigner && s.size() > max) {
      s = s.substr(0, max);
      out_.cut_text = true;
    }
    to->assign(s);
  }
  // A text decoded once; one without a "$" is its own decoding.
  void Text(std::string_view raw, std::string* to) {
    // The limit counts decoded characters, so an escaped text is cut only after decoding: 90 raw
    // characters with ten escapes become 70 and are kept whole.
    size_t dollar = raw.find('$');
    if (dollar == std::string_view::npos) return Keep(raw, kDesignerTextMax, to);
    // StandardDecode's pass, the plain runs between escapes copied whole.
    to->clear();
    to->reserve(raw.size());
    size_t from = 0;
    while (dollar != std::string_view::npos) {
      int hi = -1, lo = -1;
      // An escape needs two digits behind the "$", so one among the last two characters stays as
      // it is.
      if (dollar + 2 < raw.size()) {
        hi = HexDigitValue(raw[dollar + 1]);
        lo = HexDigitValue(raw[dollar + 2]);
      }
      if (hi >= 0 && lo >= 0) {
        to->append(raw.substr(from, dollar - from));
        to->push_back(static_cast<char>(hi * 16 + lo));
        from = dollar + 3;
      }
      // After an escape the search resumes behind its digits, so a "$" that was itself decoded is
      // not decoded again. After a plain "$" it moves on by one character: "$$41" becomes "$A".
      dollar = raw.find('$', hi >= 0 && lo >= 0 ? from : dollar + 1);
    }
    to->append(raw.substr(from));
    if (opt_.mode == ReadMode::kDesigner && to->size() > kDesignerTextMax) {
      to->resize(kDesignerTextMax);
      out_.cut_text = true;
    }
  }

  void Shift(Shape& s) const {
    s.x1 -= ox_;
    s.x2 -= ox_;
    s.y1 -= oy_;
    s.y2 -= oy_;
  }
  void Colour(Shape& s) const {
    s.fc = fc_;
    s.bc = bc_;
  }

  // The common end of every element but the frame. The frame skips it because its own corners set
  // the origin and must not be shifted by an earlier one.
  template <typename T>
  void Take(T&& e) {
    Colour(e);
    if (opt_.mode == ReadMode::kDisplay) Shift(e);
    out_.elements.emplace_back(std::forward<T>(e));
  }

  // One record whose first letter was read; false when the file ends inside it.
  bool Record(char first, size_t start) {
    // Every case keeps one order: read all the fields, return false if the input ended, and only
    // then look at bad_. Dropping a record before its last field is consumed would restart the
    // scan inside it and read field bytes as new records.
    bad_ = false;
    const bool designer = opt_.mode == ReadMode::kDesigner;
    auto cut = [&] {
      Problem(start, std::string("a record cut off by the end of the file (") + first + ")");
      return false;
    };
    auto rejected = [&](std::string_view code) {
      Problem(start,
              std::string("a ") + std::string(code) + " record with a value no writer makes");
    };
    switch (first) {
      case 'C': {
        int a = 0, b = 0;
        if (!Pair(&a, &b)) return cut();
        // The comma expression notes the problem and returns true, so the scan goes on. The
        // earlier colours stay in force for the records that follow.
        if (bad_) return rejected("C"), true;
        fc_ = a;
        bc_ = b;
        return true;
      }
      case 'W': {
        Frame f;
        if (!Corners(&f)) return cut();
        if (bad_) return rejected("W"), true;
        Colour(f);
        if (!designer) {
          // Each W record in display mode replaces the origin for the elements after it; those
          // before the first W are shifted by nothing. With x1 at 104 the graphics pass subtracts
          // 105 and the controls pass 104. The frame itself keeps its stored corners.
          ox_ = f.x1 + (opt_.pass == DisplayPass::kGraphics ? 1 : 0);
          oy_ = f.y1;
          out_.elements.emplace_back(f);
          return true;
        }
        // Only a W record that was taken sets this flag, so after a rejected one the next W can
        // still become the frame.
        if (have_frame_) {
          Problem(start, "a second W record (left out)");
          return true;
        }
        have_frame_ = true;
        // The file holds the client rectangle: 54, 66 to 305, 205 widens to 50, 40 to 309, 209.
        // Writer::Record takes the same amounts off again, so both places must change together or
        // the frame would move with each load and save.
        f.x1 -= 4;
        f.y1 -= 26;
        f.x2 += 4;
        f.y2 += 4;
        out_.elements.insert(out_.elements.begin(), f);  // the frame is always first
        return true;
      }
      case 'L': {
        Line l;
        if (!Corners(&l)) return cut();
        if (!bad_)
          Take(std::move(l));
        else
          rejected("L");
        return true;
      }
      default:
        break;
    }
    if (at_ >= b_.size()) return cut();
    const char second = b_[at_++];
    const char pair[2] = {first, second};
    const std::string_view code(pair, 2);
    // The type of the empty element passed in picks the kind, so codes with the same fields share
    // one reader. The same holds for control below.
    auto figure = [&](auto e) {
      if (!Corners(&e)) return cut();
      if (!bad_)
        Take(std::move(e));
      else
        rejected(code);
      return true;
    };
    auto control = [&](auto e) {
      std::string_view name;
      if (!Corners(&e) || !String(&name)) return cut();
      if (bad_) return rejected(code), true;
      Keep(name, kDesignerTextMax, &e.name);
      // The stored y2 is read but replaced, so a control at y1 = 100 ends at 122, and the next
      // save writes that height.
      if (designer) e.y2 = e.y1 + kFixedHeight;
      Take(std::move(e));
      return true;
    };
    // Both letters are packed into one integer to make the cases constants. The second goes
    // through unsigned char, as a negative char would set all the high bits and match nothing.
    // Codes with fields of their own are compared further down.
    switch (first << 8 | static_cast<unsigned char>(second)) {
      case 'R' << 8 | 'E':
        return figure(OutlineBox{});
      case 'R' << 8 | 'F':
        return figure(FilledBox{});
      case 'E' << 8 | 'E':
        return figure(OutlineEllipse{});
      case 'E' << 8 | 'F':
        return figure(FilledEllipse{});
      case 'F' << 8 | 'B':
        return figure(BevelFrame{});
      case 'F' << 8 | 'I':
        return figure(IndentedFrame{});
      case 'F' << 8 | 'E':
        return figure(ExtrudedFrame{});
      case 'I' << 8 | 'B':
        return control(InputBox{});
      case 'B' << 8 | 'C':
        return control(CheckBox{});
      case 'B' << 8 | 'R':
        return control(RadioButton{});
      default:
        break;
    }
    if (code == "TF") {
      Banner t;
      int64_t h = 0, w = 0, i = 0;
      std::string_view face, text;
      if (!Corners(&t) || !Number(&h) || !Number(&w) || !Number(&i) || !String(&face) ||
          !String(&text))
        return cut();
      if (bad_) return rejected(code), true;
      // A stored 24 is kept as -24 in designer mode; the Writer drops the sign again.
      t.height = designer ? -static_cast<int>(h) : static_cast<int>(h);
      t.weight = static_cast<int>(w);
      t.italic = static_cast<int>(i);
      t.face.assign(designer ? face.substr(0, kDesignerFaceMax) : face);
      Text(text, &t.text);
      Take(std::move(t));
      return true;
    }
    if (code == "TR") {
      TextRegion t;
      std::string_view text;
      if (!Corners(&t) || !String(&text)) return cut();
      if (bad_) return rejected(code), true;
      Text(text, &t.text);
      if (designer) t.y2 = t.y1 + kFixedHeight;
      Take(std::move(t));
      return true;
    }
    if (code == "TB") {
      Button t;
      std::string_view id, caption;
      if (!Corners(&t) || !String(&id) || !String(&caption)) return cut();
      if (bad_) return rejected(code), true;
      Keep(id, kDesignerTextMax, &t.id);
      Keep(caption, kDesignerTextMax, &t.caption);
      Take(std::move(t));
      return true;
    }
    if (code == "GI") {
      IconElement g;
      std::string_view id;
      if (!Pair(&g.x1, &g.y1) || !String(&id)) return cut();
      if (bad_) return rejected(code), true;
      g.icon_id = static_cast<uint32_t>(Hex2Long(id));
      // The record stores one corner only. The other is set before Take, so that both are shifted
      // together in display mode.
      g.x2 = g.x1 + 32;
      g.y2 = g.y1 + 32;
      Take(std::move(g));
      return true;
    }
    if (code == "GM") {
      Picture g;
      std::string_view short_name, file_name;
      if (!Pair(&g.x1, &g.y1) || !String(&short_name) || !String(&file_name)) return cut();
      if (bad_) return rejected(code), true;
      g.short_name.assign(short_name);
      g.file_name.assign(file_name);
      g.x2 = g.x1;
      g.y2 = g.y1;
      if (designer) {
        if (g.file_name.size() > kDesignerFileMax) g.file_name.resize(kDesignerFileMax);
        // Stays 0 unless the callback sets it, so without a callback failed_pictures gets the code
        // 0.
        int failure = 0;
        std::optional<PictureSize> size;
        if (opt_.picture) size = opt_.picture(g.file_name, &failure);
        if (size) {
          g.x2 = g.x1 + size->width;
          g.y2 = g.y1 + size->height;
        } else {
          // Kept as a placeholder holding the names as read, so a save writes it back.
          g.placeholder = true;
          g.x2 = g.x1 + kPlaceholderSize;
          g.y2 = g.y1 + kPlaceholderSize;
          out_.failed_pictures.emplace_back(g.file_name, failure);
        }
      }
      Take(std::move(g));
      return true;
    }
    // A first letter of a two-letter code with a second letter no record has: both skipped.
    Problem(start, "an unknown record code " + std::string(1, first) + "\\x" +
                       Hex2(static_cast<unsigned char>(second)));
    return true;
  }

  std::string_view b_;
  const ReadOptions& opt_;
  DesignRead& out_;
  size_t at_ = 0;
  bool bad_ = false;
  // In force until the next C record is taken; both are 0 before the first.
  int fc_ = 0, bc_ = 0;
  int ox_ = 0, oy_ = 0;
  bool have_frame_ = false;
};

}  // namespace

// Indexed by the enum's value, so the order must follow DesignCode exactly. The Writer puts these
// letters into the file, and a shifted entry would save elements under another code.
std::string_view CodeName(DesignCode code) {
  static constexpr std::string_view names[] = {"C",  "W",  "L",  "RE", "RF", "EE",
                                               "EF", "FB", "FI", "FE", "TF", "TR",
                                               "GI", "GM", "IB", "TB", "BC", "BR"};
  return names[static_cast<size_t>(code)];
}

DesignCode CodeOf(const Element& e) {
  return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::kCode; }, e);
}

const Shape& ShapeOf(const Element& e) {
  return std::visit([](const auto& v) -> const Shape& { return v; }, e);
}

Shape& ShapeOf(Element& e) {
  return std::visit([](auto& v) -> Shape& { return v; }, e);
}

// Base 93 digits, highest first. The last needs no reduction by 8649, which is 93 * 93. 41600
// gives 4, 75 and 29, hence characters 36, 107 and 61; the largest number gives 255, 124 and 124.
std::string Encode3(int64_t v) {
  v = std::clamp<int64_t>(v, 0, kMaxNumber);
  std::string out(3, ' ');
  out[0] = static_cast<char>(32 + v / 8649);
  out[1] = static_cast<char>(32 + (v % 8649) / 93);
  out[2] = static_cast<char>(32 + v % 93);
  return out;
}

std::string EncodeXY(int a, int b) {
  // b goes first because the limit of a depends on it: 1891 * 1024 + 991 is exactly 1937375, the
  // largest number three characters hold.
  b = std::clamp(b, 0, kMaxY);
  a = std::clamp(a, 0, b == kMaxY ? kMaxXOnLastRow : kMaxX);
  return Encode3(int64_t{a} + 1024 * int64_t{b});
}

std::string EncodeStr(std::string_view s) {
  s = s.substr(0, kMaxString);
  std::string out(1, static_cast<char>(32 + s.size()));
  out.append(s);
  return out;
}

std::string EncodeText(std::string_view text) {
  std::string escaped = EncodeString(text);
  while (escaped.size() > kMaxString) {
    // Cut the plain text until its escaped form fits: never in the middle of an escape.
    text.remove_suffix(std::max<size_t>(1, (escaped.size() - kMaxString + 2) / 3));
    escaped = EncodeString(text);
  }
  return EncodeStr(escaped);
}

DesignRead ReadDesign(std::string_view bytes, const ReadOptions& options) {
  DesignRead out;
  out.elements.reserve(bytes.size() / 12);
  Reader(bytes, options, out).Run();
  if (options.mode == ReadMode::kDesigner) {
    const bool framed = !out.elements.empty() && std::holds_alternative<Frame>(out.elements[0]);
    // Looking at the first position is enough, since the Reader puts a frame there. The default
    // frame goes in before the size limit is applied, so it counts as one of the 1000 and the last
    // elements are the ones dropped.
    if (!framed) {
      out.elements.insert(out.elements.begin(),
                          DefaultFrame(options.easel_width, options.easel_height));
    }
    if (out.elements.size() > kMaxElements) out.elements.resize(kMaxElements);
  }
  return out;
}

Frame DefaultFrame(int easel_width, int easel_height) {
  Frame f;
  f.x1 = 100;
  f.y1 = 40;
  f.x2 = easel_width - 101;
  f.y2 = easel_height - 41;
  f.fc = f.bc = 7;
  return f;
}

namespace {

class Writer {
 public:
  void Element(const display::Element& e) {
    const Shape& s = ShapeOf(e);
    Colours(s);
    std::visit([this](const auto& v) { Record(v); }, e);
    out_ += kRecordEnd;
  }
  std::string Take() { return std::move(out_); }

 private:
  void Colours(const Shape& s) {
    // Compared in encoded form, so colours that clamp to the same pair share one C record. The
    // first element always writes its colours, as the starting value of last_ has characters above
    // 124 in the last two places, which no pair has.
    const std::string pair = EncodeXY(s.fc, s.bc);
    if (pair == last_) return;
    last_ = pair;
    out_ += 'C';
    out_ += pair;
    out_ += kRecordEnd;
  }
  void Corners(const Shape& s) {
    out_ += EncodeXY(s.x1, s.y1);
    out_ += EncodeXY(s.x2, s.y2);
  }
  template <DesignCode C>
  void Record(const Figure<C>& f) {
    out_ += CodeName(C);
    if constexpr (C == DesignCode::W) {
      out_ += EncodeXY(f.x1 + 4, f.y1 + 26);
      out_ += EncodeXY(f.x2 - 4, f.y2 - 4);
    } else {
      Corners(f);
    }
  }
  template <DesignCode C>
  void Record(const Control<C>& c) {
    out_ += CodeName(C);
    Corners(c);
    out_ += EncodeStr(c.name);
  }
  void Record(const Banner& t) {
    out_ += "TF";
    Corners(t);
    // Widened to 64 bits before the sign changes, because negating the smallest int would
    // overflow.
    out_ += Encode3(t.height < 0 ? -int64_t{t.height} : t.height);
    out_ += Encode3(t.weight);
    out_ += Encode3(t.italic);
    out_ += EncodeStr(t.face);
    out_ += EncodeText(t.text);
  }
  void Record(const TextRegion& t) {
    out_ += "TR";
    Corners(t);
    out_ += EncodeText(t.text);
  }
  void Record(const IconElement& g) {
    out_ += "GI";
    out_ += EncodeXY(g.x1, g.y1);
    out_ += EncodeStr(Long2Hex(g.icon_id));
  }
  void Record(const Picture& g) {
    out_ += "GM";
    out_ += EncodeXY(g.x1, g.y1);
    out_ += EncodeStr(g.short_name);
    out_ += EncodeStr(g.file_name);
  }
  void Record(const Button& b) {
    out_ += "TB";
    Corners(b);
    out_ += EncodeStr(b.id);
    out_ += EncodeStr(b.caption);
  }

  std::string out_;
  std::string last_ = "\xFF\xFF\xFF";  // the pair (256, 256) no element has: never equal
};

}  // namespace

std::string EncodeDesign(const std::vector<Element>& elements) {
  Writer w;
  const auto frame = std::find_if(elements.begin(), elements.end(), [](const Element& e) {
    return std::holds_alternative<Frame>(e);
  });
  w.Element(frame != elements.end() ? *frame : Element(DefaultFrame(610, 440)));
  size_t written = 1;
  for (const Element& e : elements) {
    if (std::holds_alternative<Frame>(e)) continue;
    // The frame has taken the first place, so 999 other elements are written and the loop stops at
    // the next one. Further frames are skipped before the count.
    if (written++ >= kMaxElements) break;
    w.Element(e);
  }
  return w.Take();
}

bool SaveDesign(const std::string& path, const std::vector<Element>& elements, std::string* error) {
  AtomicFile file(path);
  // Commit is not tried after a failed Write. When the file reports no error number, EIO takes its
  // place, so the message does not describe a success.
  if (!file.Write(EncodeDesign(elements)) || !file.Commit()) {
    if (error)
      *error = "cannot save " + path + ": " + std::strerror(file.Error() ? file.Error() : EIO);
    return false;
  }
  return true;
}

}  // namespace tess::display
