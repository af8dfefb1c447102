// Long JSON strings read in place: the JSON reader never copies them.
//
// What: one pass over a JSON text finds the string tokens of at least
// kMinLength bytes made only of printable ASCII other than `"` and `\`
// (LongStrings::find). The reader is then fed the text with the contents of
// those strings left out, so that each reads as "" (SplicedText), and whoever
// handles the reader's events puts them back, in order (LongStrings::next):
// as a view into the text, or as a copy.
//
// Why: nlohmann-json's reader builds every string in two growing buffers of
// its own before handing it on, so a string of N bytes costs about 3N bytes
// at its peak on top of the text, and the value then keeps its own copy. A
// provenance envelope's payload is nearly all of its file.
//
// Why it changes no outcome: such a string reads as itself whatever the
// reader's rules (no escape, no control character, valid UTF-8), and both
// texts split into the same tokens, so the spliced text is valid exactly
// when the text is, with the same events. The reader's messages name a line
// and column, which splicing moves: a text that fails is read again whole.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace quillet::json {

class LongStrings {
 public:
  // Shorter strings are left to the reader: copying them costs little.
  static constexpr size_t kMinLength = 4096;

  // The long plain strings of `text`, found in one pass. A text that is no
  // valid JSON may give any strings: only a reading that passes relies on them.
  static LongStrings find(std::string_view text);

  bool empty() const { return spans_.empty(); }

  // Called once for every string token (keys included) in the order the
  // reader reports them: the whole text of the token when it was left out of
  // the reader's input, else nullopt.
  std::optional<std::string_view> next();

 private:
  friend class SplicedText;
  struct Span {
    size_t ordinal;  // among all string tokens of the text, from 0
    size_t begin;    // the first byte after the opening quote
    size_t end;      // the closing quote
  };
  std::string_view text_;
  std::vector<Span> spans_;
  size_t seen_ = 0;      // string tokens reported so far
  size_t nextSpan_ = 0;  // the first span not yet reported
};

// The text without the contents of its long strings, as a pair of input
// iterators for the reader (begin(), end()).
class SplicedText {
 public:
  explicit SplicedText(const LongStrings& strings) : strings_(strings) {}

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Iterator(const LongStrings* strings, size_t pos) : strings_(strings), pos_(pos) { skip(); }
    const char& operator*() const { return strings_->text_[pos_]; }
    Iterator& operator++() {
      ++pos_;
      skip();
      return *this;
    }
    bool operator==(const Iterator& o) const { return pos_ == o.pos_; }

   private:
    // Jumps over a long string's contents when `pos_` is at their start.
    void skip() {
      const auto& spans = strings_->spans_;
      if (span_ < spans.size() && pos_ == spans[span_].begin) pos_ = spans[span_++].end;
    }
    const LongStrings* strings_;
    size_t pos_;
    size_t span_ = 0;
  };

  Iterator begin() const { return Iterator(&strings_, 0); }
  Iterator end() const { return Iterator(&strings_, strings_.text_.size()); }

 private:
  const LongStrings& strings_;
};

}  // namespace quillet::json
