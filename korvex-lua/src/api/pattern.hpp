// Lua's pattern language (string.find, match, gmatch and gsub take it) as a
// small program and a matcher that runs it with a budget of steps.
//
// A pattern compiles once into nodes, one for each item: a class or a
// bracket set becomes a set of 256 bytes, a run of plain characters one text
// node, and a capture mark, %b, %f, a back reference or the closing '$' a
// node of its own. The matcher walks the nodes over the subject and keeps
// every choice it may have to take back (a shorter repetition, a longer lazy
// one, a skipped '?') and every capture mark to undo on a stack of its own.
// The pattern language's limits come with it: 32 captures, and at most
// MAX_PENDING choices and marks held at once ("pattern too complex", the
// depth at which Lua's own matcher stops).
//
// A malformed item compiles to a fault node: the match fails with the fault
// when it reaches the item, so a pattern is refused at the moment Lua refuses
// it, and an item it never reaches is never judged. Every STEP_BATCH steps
// (an item compiled, a node tried, a byte counted or compared in bulk, a
// choice taken back) compile and the matcher ask their step check whether
// to go on; the runtime's check stops an addon past its deadline, however
// long the match would run. A program takes 16 bytes a node and 32 more for
// each bracket set, and the matcher a fixed 5 KB.
//
//   pattern::Node nodes[16];
//   pattern::ByteSet sets[4];
//   auto built = pattern::compile(text, {nodes, 16, sets, 4}, check);  // more needed: built.size
//   pattern::Matcher m(built.program, subject, check);
//   pattern::Found f = m.search(0, pattern::NO_END);   // matched, none, fault or stopped
//   m.capture(0) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvex_lua::detail::pattern {

inline constexpr int MAX_CAPTURES = 32;
// Choices and capture marks an attempt may hold at once.
inline constexpr int MAX_PENDING = 199;
inline constexpr std::uint32_t STEP_BATCH = 256;
inline constexpr std::size_t NO_END = static_cast<std::size_t>(-1);

struct ByteSet {
  std::uint64_t words[4];
  bool has(unsigned char c) const { return (words[c >> 6] >> (c & 63)) & 1u; }
};

enum class Fault : std::uint8_t {
  none,
  ends_with_escape,    // a '%' ends the pattern
  missing_bracket,     // a set without its ']'
  balance_arguments,   // %b without its two characters
  frontier_bracket,    // %f without a set
  close_without_open,  // ')' with no capture open
  too_many_captures,   // a 33rd capture
  back_reference,      // %n of a capture not closed before it (number: n)
  too_complex,         // more than MAX_PENDING choices and marks held
};

enum class Op : std::uint8_t {
  byte,            // the byte `a`
  any,             // '.'
  set,             // a class or a bracket set: `set`
  text,            // `size` plain bytes at `text`, once
  balance,         // %b with `a` and `b`
  frontier,        // %f with `set`
  back_reference,  // %n: capture `a`
  open,            // '(': opens capture `a`
  position,        // '()': capture `a` is the position
  close,           // ')': closes capture `a`
  end,             // '$' at the end of the pattern
  fault,           // a malformed item: `fault`, number `a`
};

enum class Repeat : std::uint8_t { once, star, plus, lazy, optional };

struct Node {
  Op op;
  Repeat repeat;
  unsigned char a;
  unsigned char b;
  std::uint32_t size;
  union {
    const char* text;
    const ByteSet* set;
    Fault fault;
  };
};

struct Program {
  const Node* nodes = nullptr;
  std::size_t count = 0;
  int captures = 0;  // capture marks a whole match passes
};

// Where compile writes: nodes and sets, and how many of each there is room for.
struct Storage {
  Node* nodes;
  std::size_t node_room;
  ByteSet* sets;
  std::size_t set_room;
};

struct Size {
  std::size_t nodes = 0;
  std::size_t sets = 0;
};

// The step check: true to go on, false to stop the match. It may also leave
// by an exception (a Lua error): the matcher holds nothing to release.
struct StepCheck {
  bool (*go_on)(void* context);
  void* context;
};

struct Built {
  Program program;  // whole only when `fits`
  Size size;        // what the pattern needs
  bool fits = false;
  bool stopped = false;  // the step check said no: nothing is whole
};

// Compiles the pattern (its text must outlive the program; a leading '^' is
// an ordinary character here), a step for each item. With too little room,
// gives the size needed.
Built compile(std::string_view pattern, const Storage& storage, StepCheck check);

enum class Result : std::uint8_t { matched, none, fault, stopped };

struct Found {
  Result result;
  std::size_t start;  // of the match
  std::size_t end;    // one past it
};

enum class CaptureKind : std::uint8_t { text, position, unfinished };

struct Capture {
  CaptureKind kind;
  std::size_t start;
  std::size_t size;
};

class Matcher {
 public:
  Matcher(const Program& program, std::string_view subject, StepCheck check)
      : program_(program), subject_(subject.data()), size_(subject.size()), check_(check) {}
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // The first match at `from` or after it (at `from` only when anchored)
  // that does not end at `last_end`: the end of the previous match of
  // gmatch and gsub, which an empty match may not repeat (NO_END: none).
  Found search(std::size_t from, std::size_t last_end, bool anchored = false);

  // Of the last match found: its captures, and of a fault, which and its number.
  int captures() const { return level_; }
  Capture capture(int i) const;
  Fault fault() const { return fault_; }
  int fault_number() const { return fault_number_; }

 private:
  enum class Choice : std::uint8_t { skip, shorter, longer, unopen, unclose };
  struct Pending {
    Choice choice;
    std::uint32_t node;
    std::size_t at;     // skip: where to go on; shorter, longer: the repetition's end now
    std::size_t least;  // shorter: the shortest repetition's end
  };
  struct Mark {
    std::size_t start;
    std::size_t size;  // or UNFINISHED, POSITION
  };
  static constexpr std::size_t UNFINISHED = static_cast<std::size_t>(-1);
  static constexpr std::size_t POSITION = static_cast<std::size_t>(-2);

  Result match(std::size_t start, std::size_t& end);
  bool one(const Node& node, std::size_t at) const;
  std::size_t run(const Node& node, std::size_t at);
  bool balance(const Node& node, std::size_t& at);
  bool back_reference(const Node& node, std::size_t& at);
  bool push(Choice choice, std::uint32_t node, std::size_t at, std::size_t least = 0);
  bool fail(Fault fault, int number = 0);
  bool step(std::size_t steps = 1) {
    if (budget_ > steps) {
      budget_ -= static_cast<std::uint32_t>(steps);
      return true;
    }
    return refill(steps);
  }
  bool refill(std::size_t steps);
  std::size_t next_start(std::size_t from);

  const Program& program_;
  const char* subject_;
  std::size_t size_;
  StepCheck check_;
  std::uint32_t budget_ = STEP_BATCH;
  bool stopped_ = false;
  Fault fault_ = Fault::none;
  int fault_number_ = 0;
  int level_ = 0;
  int pending_ = 0;
  // Only the first level_ marks and pending_ entries are ever read.
  Mark marks_[MAX_CAPTURES];
  Pending stack_[MAX_PENDING];
};

}  // namespace korvex_lua::detail::pattern
