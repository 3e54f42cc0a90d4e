// The pattern compiler and matcher (pattern.hpp). compile reads the pattern
// item by item, left to right, into nodes; what a ')' closes, how many
// captures are open and whether a back reference names a closed capture are
// known there, since every match passes the items in the pattern's order.
// The matcher runs the nodes over the subject: a loop that takes one node at
// a time, pushes a choice where a repetition or '?' could have gone another
// way and a mark where it opens or closes a capture, and on a failure pops
// the stack back to the latest choice that has another way to try.
#include "pattern.hpp"

#include <algorithm>
#include <cstring>

namespace korvex_lua::detail::pattern {
namespace {

constexpr std::size_t CHUNK = 64 * 1024;  // bytes searched between two steps
// A choice on the matcher's stack keeps a node's number, or the one after it, in 32 bits. At this
// limit run still adds the fault node, which makes the count UINT32_MAX, and that fits.
constexpr std::size_t MAX_NODES = UINT32_MAX - 1;

// The classes %a, %c, %d, %g, %l, %p, %s, %u, %w and %x, as the C locale has
// them, and %z, the byte 0, which Lua 5.4 still takes.
constexpr const char CLASS_LETTERS[] = "acdglpsuwxz";
// Must equal the number of letters in CLASS_LETTERS without its closing zero, since class_set and
// make_class_sets both index by it.
constexpr int CLASS_COUNT = 11;

// Plain comparisons instead of the ctype functions, so the sets can be made at compile time and
// don't depend on the process locale. Bytes from 128 up are in no class and therefore in every
// complement.
constexpr bool in_class(char letter, unsigned c) {
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  const bool digit = c >= '0' && c <= '9';
  const bool graph = c > ' ' && c < 127;
  switch (letter) {
    case 'a': return upper || lower;
    case 'c': return c < ' ' || c == 127;
    case 'd': return digit;
    case 'g': return graph;
    case 'l': return lower;
    case 'p': return graph && !upper && !lower && !digit;
    case 's': return c == ' ' || (c >= '\t' && c <= '\r');
    case 'u': return upper;
    case 'w': return upper || lower || digit;
    case 'x': return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case 'z': return c == 0;
    default: return false;
  }
}

// Class i at 2i, its complement (the upper-case letter) at 2i + 1.
struct ClassSets {
  ByteSet sets[2 * CLASS_COUNT];
};

constexpr ClassSets make_class_sets() {
  ClassSets out{};
  for (int i = 0; i < CLASS_COUNT; ++i) {
    for (unsigned c = 0; c < 256; ++c) {
      // Each byte goes into exactly one set of the pair, so the complement needs no second pass.
      // For 'd', i is 2: the byte '7' sets a bit in sets[4], the byte 'x' one in sets[5].
      const int at = in_class(CLASS_LETTERS[i], c) ? 2 * i : 2 * i + 1;
      out.sets[at].words[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
  }
  return out;
}

constexpr ClassSets CLASS_SETS = make_class_sets();

// The set of %<letter>, or null when the letter names no class.
const ByteSet* class_set(unsigned char letter) {
  const bool upper = letter >= 'A' && letter <= 'Z';
  const char lower = static_cast<char>(upper ? letter - 'A' + 'a' : letter);
  for (int i = 0; i < CLASS_COUNT; ++i) {
    // %d gives sets[4] and %D sets[5]. The sets are static, so a node can point at them without
    // using any of the caller's set room.
    if (CLASS_LETTERS[i] == lower) return &CLASS_SETS.sets[2 * i + (upper ? 1 : 0)];
  }
  return nullptr;
}

void add(ByteSet& set, unsigned char c) { set.words[c >> 6] |= std::uint64_t{1} << (c & 63); }

void add_all(ByteSet& set, const ByteSet& more) {
  for (int i = 0; i < 4; ++i) set.words[i] |= more.words[i];
}

// One pass both writes and counts: what finds no room goes to a spare node or set while the counts
// go on. So a caller can compile with too little room, read the size and compile again.
class Compiler {
 public:
  Compiler(std::string_view pattern, const Storage& storage, StepCheck check)
      : p_(pattern), storage_(storage), check_(check) {}

  Built run() {
    const std::size_t n = p_.size();
    std::size_t i = 0;
    while (i < n) {
      // The check is asked at the 256th item, the 512th and so on; a shorter pattern compiles
      // without asking it.
      if ((++items_ & (STEP_BATCH - 1)) == 0 && !check_.go_on(check_.context)) {
        Built stopped;
        stopped.stopped = true;
        return stopped;
      }
      // More nodes than the matcher numbers: no pattern that fits in memory comes near.
      if (count_ >= MAX_NODES) return fault(Fault::too_complex);
      const unsigned char c = p_[i];
      if (c == '(') {
        if (level_ == MAX_CAPTURES) return fault(Fault::too_many_captures);
        if (i + 1 < n && p_[i + 1] == ')') {
          // A position capture is complete at once: it isn't entered in open_, so no ')' can close
          // it and a back reference to it compiles.
          emit(Op::position, level_);
          i += 2;
        } else {
          open_[opened_++] = static_cast<unsigned char>(level_);
          emit(Op::open, level_);
          ++i;
        }
        ++level_;
        continue;
      }
      if (c == ')') {
        if (opened_ == 0) return fault(Fault::close_without_open);
        // The innermost open capture closes first: in "(a(b))" the first ')' closes capture 1 and
        // the second capture 0.
        emit(Op::close, open_[--opened_]);
        ++i;
        continue;
      }
      // Only the last character of the pattern is an anchor; a '$' anywhere earlier goes on to
      // single and is an ordinary character.
      if (c == '$' && i + 1 == n) {
        emit(Op::end);
        ++i;
        continue;
      }
      // A '%' that ends the pattern skips this block and gets its fault in single.
      if (c == '%' && i + 1 < n) {
        const unsigned char e = p_[i + 1];
        if (e == 'b') {
          // The item is four characters long, as in "%b()", and both delimiters are taken as they
          // are, even a '%' or a ']'.
          if (n - i < 4) return fault(Fault::balance_arguments);
          Node& node = emit(Op::balance, p_[i + 2]);
          node.b = static_cast<unsigned char>(p_[i + 3]);
          i += 4;
          continue;
        }
        if (e == 'f') {
          i += 2;
          if (i == n || p_[i] != '[') return fault(Fault::frontier_bracket);
          const ByteSet* set = read_set(i);
          if (!set) return fault(Fault::missing_bracket);
          emit(Op::frontier).set = set;
          continue;
        }
        if (e >= '0' && e <= '9') {
          const int index = e - '1';
          // The index counts from 0, so %0 gives -1 and is refused with number 0. In "(a%1)"
          // capture 0 exists but is still open, which is refused too, so back_reference finds a
          // finished mark whenever it runs.
          if (index < 0 || index >= level_ || is_open(index)) return fault(Fault::back_reference, index + 1);
          emit(Op::back_reference, index);
          i += 2;
          continue;
        }
      }
      // On false the fault node has been written already, so the program ends there and is
      // returned like any other.
      if (!single(i)) return done();
    }
    return done();
  }

 private:
  // A single character class at i and its repetition; false when it faults.
  bool single(std::size_t& i) {
    const std::size_t n = p_.size();
    const unsigned char c = p_[i];
    Node node{};
    node.op = Op::byte;
    node.a = c;
    bool plain = false;
    std::size_t next = i + 1;
    if (c == '%') {
      if (next == n) {
        fault(Fault::ends_with_escape);
        return false;
      }
      const unsigned char e = p_[next];
      if (const ByteSet* set = class_set(e)) {
        node.op = Op::set;
        node.set = set;
      } else {
        // A letter that names no class, or a punctuation mark, stands for itself. It stays a byte
        // node and doesn't join a text node, whose bytes must lie side by side in the pattern:
        // "a%.b" makes three nodes.
        node.a = e;
      }
      next = i + 2;
    } else if (c == '[') {
      next = i;
      node.op = Op::set;
      node.set = read_set(next);
      if (!node.set) {
        fault(Fault::missing_bracket);
        return false;
      }
    } else if (c == '.') {
      node.op = Op::any;
    } else {
      plain = true;
    }
    // Only a single character class takes a repetition. After a capture, %b, %f or a back
    // reference these signs are read as the next item, an ordinary character.
    if (next < n) {
      switch (p_[next]) {
        case '*': node.repeat = Repeat::star; break;
        case '+': node.repeat = Repeat::plus; break;
        case '-': node.repeat = Repeat::lazy; break;
        case '?': node.repeat = Repeat::optional; break;
        default: break;
      }
      if (node.repeat != Repeat::once) ++next;
    }
    // The repetition has to be known before a character may join a text: "abc*d" becomes the text
    // "ab", the byte 'c' with star and the text "d".
    if (plain && node.repeat == Repeat::once) {
      add_text(i);
    } else {
      put(node);
    }
    i = next;
    return true;
  }

  // The set at p_[i] == '[' (after %f, or a bracket class): read, i past its
  // ']'. Null when it has no ']'. The first character of the set (after a
  // '^') belongs to it even when it is a ']', and a '%' takes the character
  // after it, so the set ends at the first ']' after those.
  const ByteSet* read_set(std::size_t& i) {
    // Two passes: the first finds the closing ']', the second fills the set. On null neither i nor
    // the count of sets has changed.
    const std::size_t n = p_.size();
    std::size_t j = i + 1;
    const bool complement = j < n && p_[j] == '^';
    if (complement) ++j;
    const std::size_t first = j;
    do {
      // The test stands before each read and the loop condition lets j reach n, so a set that
      // isn't closed ends here. In "[]a]" the first ']' is consumed before the condition looks for
      // a closing one.
      if (j >= n) return nullptr;
      if (p_[j++] == '%' && j < n) ++j;
    } while (j >= n || p_[j] != ']');
    const std::size_t last = j;  // the closing ']'
    i = j + 1;

    ByteSet* set = sets_used_ < storage_.set_room ? &storage_.sets[sets_used_] : &scratch_;
    ++sets_used_;
    *set = ByteSet{};
    for (std::size_t k = first; k < last;) {
      const unsigned char c = p_[k];
      if (c == '%') {
        // k is below last, so k + 1 reaches at most the closing ']' and stays inside the pattern.
        const unsigned char e = p_[k + 1];
        if (const ByteSet* cls = class_set(e)) {
          add_all(*set, *cls);
        } else {
          add(*set, e);
        }
        // A '-' is a range only with a character after it inside the set: in "[a-]" k + 2 equals
        // last, so 'a' and '-' are both added as themselves.
        k += 2;
      } else if (k + 2 < last && p_[k + 1] == '-') {
        const unsigned char to = p_[k + 2];
        // The counter is wider than a byte so that a range up to 255 ends; a range whose end is
        // below its start adds nothing.
        for (unsigned b = c; b <= to; ++b) add(*set, static_cast<unsigned char>(b));
        k += 3;
      } else {
        add(*set, c);
        ++k;
      }
    }
    if (complement) {
      // Inverted only after every item is in, so the '^' applies to the whole set, classes
      // included.
      for (auto& word : set->words) word = ~word;
    }
    return set;
  }

  // A plain character at p_[i], once: joins the text node before it.
  void add_text(std::size_t i) {
    if (last_text_ && text_size_ < UINT32_MAX) {
      ++text_size_;
      // The last node lies in the storage only when the count is within the room; past it the node
      // went to spare_, and only the counting matters.
      if (count_ <= storage_.node_room) storage_.nodes[count_ - 1].size = text_size_;
      return;
    }
    Node node{};
    node.op = Op::text;
    node.size = 1;
    node.text = p_.data() + i;
    put(node);
    // Set after put, which clears it: any other node written in between ends the text, so the next
    // plain character starts a new one.
    last_text_ = true;
    text_size_ = 1;
  }

  Node& emit(Op op, int a = 0) {
    Node node{};
    node.op = op;
    node.a = static_cast<unsigned char>(a);
    return put(node);
  }

  Node& put(const Node& node) {
    last_text_ = false;
    // The reference returned may be to spare_, so callers can fill in further fields without
    // checking the room.
    Node* at = count_ < storage_.node_room ? &storage_.nodes[count_] : &spare_;
    *at = node;
    ++count_;
    return *at;
  }

  bool is_open(int index) const { return std::find(open_, open_ + opened_, index) != open_ + opened_; }

  // The fault takes a node like any item and counts toward the size needed; nothing after it is
  // compiled.
  Built fault(Fault fault, int number = 0) {
    Node& node = emit(Op::fault, number);
    node.fault = fault;
    return done();
  }

  Built done() {
    Built built;
    built.size = {count_, sets_used_};
    built.fits = count_ <= storage_.node_room && sets_used_ <= storage_.set_room;
    // A '(' still open at the end is no fault here: its mark keeps UNFINISHED and capture reports
    // it. Without this assignment the program stays empty, so no pointer to the spare node or set
    // gets out.
    if (built.fits) built.program = {storage_.nodes, count_, level_};
    return built;
  }

  std::string_view p_;
  Storage storage_;
  StepCheck check_;
  std::size_t items_ = 0;
  std::size_t count_ = 0;
  std::size_t sets_used_ = 0;
  int level_ = 0;  // captures opened so far
  unsigned char open_[MAX_CAPTURES] = {};
  int opened_ = 0;  // of them not closed yet, innermost last
  bool last_text_ = false;
  std::uint32_t text_size_ = 0;
  Node spare_{};  // where nodes and sets past the room are written
  ByteSet scratch_{};
};

}  // namespace

Built compile(std::string_view pattern, const Storage& storage, StepCheck check) {
  return Compiler(pattern, storage, check).run();
}

Capture Matcher::capture(int i) const {
  // No range check: i must be below captures(), since marks beyond that are left over or not yet
  // set.
  const Mark& mark = marks_[i];
  if (mark.size == UNFINISHED) return {CaptureKind::unfinished, mark.start, 0};
  if (mark.size == POSITION) return {CaptureKind::position, mark.start, 0};
  return {CaptureKind::text, mark.start, mark.size};
}

bool Matcher::refill(std::size_t steps) {
  // step comes here only when the budget is at most steps, so this can't wrap. With a budget of
  // 100 and 700 steps, 600 remain: the check is asked three times, and the new budget is 256 - 88
  // = 168.
  steps -= budget_;
  for (;;) {
    if (!check_.go_on(check_.context)) {
      stopped_ = true;
      budget_ = STEP_BATCH;
      return false;
    }
    if (steps < STEP_BATCH) {
      budget_ = STEP_BATCH - static_cast<std::uint32_t>(steps);
      return true;
    }
    steps -= STEP_BATCH;
  }
}

// Returns false so that push can pass it on; match turns that into Result::fault and doesn't go
// back to another choice.
bool Matcher::fail(Fault fault, int number) {
  fault_ = fault;
  fault_number_ = number;
  return false;
}

bool Matcher::push(Choice choice, std::uint32_t node, std::size_t at, std::size_t least) {
  if (pending_ == MAX_PENDING) return fail(Fault::too_complex);
  stack_[pending_++] = {choice, node, at, least};
  return true;
}

bool Matcher::one(const Node& node, std::size_t at) const {
  // Tested before the kind of node, so '.' fails at the end of the subject too.
  if (at >= size_) return false;
  const auto c = static_cast<unsigned char>(subject_[at]);
  switch (node.op) {
    case Op::byte: return c == node.a;
    case Op::any: return true;
    default: return node.set->has(c);
  }
}

// Gives the end of the longest repetition from `at` on; the caller has already tested the byte
// before it. When the check stops it the result is meaningless, so match looks at stopped_ first.
std::size_t Matcher::run(const Node& node, std::size_t at) {
  if (node.op == Op::any) return size_;
  while (at < size_) {
    const std::size_t limit = std::min(size_, at + STEP_BATCH);
    const std::size_t from = at;
    if (node.op == Op::byte) {
      while (at < limit && static_cast<unsigned char>(subject_[at]) == node.a) ++at;
    } else {
      while (at < limit && node.set->has(static_cast<unsigned char>(subject_[at]))) ++at;
    }
    // Fewer bytes than the limit means one didn't fit and the repetition is over. The extra step
    // charges for a batch in which nothing fitted.
    if (!step(at - from + 1) || at < limit) break;
  }
  return at;
}

bool Matcher::balance(const Node& node, std::size_t& at) {
  if (at >= size_ || static_cast<unsigned char>(subject_[at]) != node.a) return false;
  std::size_t depth = 1;
  for (std::size_t i = at + 1; i < size_; ++i) {
    if (((i - at) & (STEP_BATCH - 1)) == 0 && !step(STEP_BATCH)) return false;
    const auto c = static_cast<unsigned char>(subject_[i]);
    // The closing byte is tested first, so %b with two equal delimiters ends at the second one:
    // with "||" the subject "|x|" matches whole.
    if (c == node.b) {
      if (--depth == 0) {
        at = i + 1;
        return true;
      }
    } else if (c == node.a) {
      ++depth;
    }
  }
  return false;
}

bool Matcher::back_reference(const Node& node, std::size_t& at) {
  const Mark& mark = marks_[node.a];
  // A position is no text: nothing equals it.
  if (mark.size == POSITION || size_ - at < mark.size) return false;
  // A comparison in bulk is cheap, so 64 bytes count as one step, and a capture shorter than that
  // costs nothing extra.
  if (!step(mark.size / 64)) return false;
  if (std::memcmp(subject_ + mark.start, subject_ + at, mark.size) != 0) return false;
  at += mark.size;
  return true;
}

// One attempt at a fixed start. On success the marks stay for capture to read, until the next
// attempt resets the level.
Result Matcher::match(std::size_t start, std::size_t& end) {
  level_ = 0;
  pending_ = 0;
  const Node* nodes = program_.nodes;
  const std::size_t count = program_.count;
  std::size_t pc = 0;
  std::size_t s = start;
  for (;;) {
    if (!step()) return Result::stopped;
    if (pc == count) {
      end = s;
      return Result::matched;
    }
    const Node& node = nodes[pc];
    bool ok = true;
    switch (node.op) {
      case Op::byte:
      case Op::any:
      case Op::set:
        switch (node.repeat) {
          case Repeat::once:
            ok = one(node, s);
            if (ok) ++s;
            break;
          case Repeat::optional:
            if (one(node, s)) {
              // The choice keeps s from before the byte is taken, so that going back gives the
              // byte up.
              if (!push(Choice::skip, static_cast<std::uint32_t>(pc + 1), s)) return Result::fault;
              ++s;
            }
            break;
          case Repeat::star:
          case Repeat::plus: {
            if (!one(node, s)) {
              ok = node.repeat == Repeat::star;
              break;
            }
            // The bound for giving bytes back: "a*a" on "aaa" first takes all three, the text then
            // fails at 3, and the choice drops to 2, where the match succeeds. A plus may not give
            // up its first byte.
            const std::size_t least = node.repeat == Repeat::star ? s : s + 1;
            const std::size_t most = run(node, s + 1);
            if (stopped_) return Result::stopped;
            if (!push(Choice::shorter, static_cast<std::uint32_t>(pc), most, least)) return Result::fault;
            s = most;
            break;
          }
          case Repeat::lazy:
            // Takes nothing at first and leaves s alone; the choice is pushed only if a byte could
            // be taken later. "a-b" on "aab" tries b at 0 and 1, and matches it at 2.
            if (one(node, s) && !push(Choice::longer, static_cast<std::uint32_t>(pc), s)) return Result::fault;
            break;
        }
        break;
      case Op::text:
        ok = size_ - s >= node.size &&
             (node.size == 1 ? subject_[s] == node.text[0] : std::memcmp(subject_ + s, node.text, node.size) == 0);
        if (ok) {
          if (!step(node.size / 64)) return Result::stopped;
          s += node.size;
        }
        break;
      case Op::balance:
        ok = balance(node, s);
        if (stopped_) return Result::stopped;
        break;
      case Op::frontier: {
        // Both edges of the subject count as a zero byte, so %f[%w] can match at the very start
        // and %f[%W] at the very end.
        const auto before = static_cast<unsigned char>(s == 0 ? '\0' : subject_[s - 1]);
        const auto after = static_cast<unsigned char>(s < size_ ? subject_[s] : '\0');
        ok = !node.set->has(before) && node.set->has(after);
        break;
      }
      case Op::back_reference:
        ok = back_reference(node, s);
        if (stopped_) return Result::stopped;
        break;
      case Op::open:
      case Op::position:
        // level_ equals the capture number compiled into the node, because marks are opened in
        // pattern order and going back lowers the level again.
        marks_[level_] = {s, node.op == Op::open ? UNFINISHED : POSITION};
        ++level_;
        if (!push(Choice::unopen, 0, 0)) return Result::fault;
        break;
      case Op::close:
        marks_[node.a].size = s - marks_[node.a].start;
        if (!push(Choice::unclose, node.a, 0)) return Result::fault;
        break;
      case Op::end: ok = s == size_; break;
      case Op::fault: fail(node.fault, node.a); return Result::fault;
    }
    if (ok) {
      ++pc;
      continue;
    }
    // Back to the latest choice that has another way to go.
    for (;;) {
      if (pending_ == 0) return Result::none;
      if (!step()) return Result::stopped;
      Pending& top = stack_[pending_ - 1];
      if (top.choice == Choice::unopen) {
        --level_;
      } else if (top.choice == Choice::unclose) {
        // Only the size needs undoing; the start was set by the opening and still holds.
        marks_[top.node].size = UNFINISHED;
      } else if (top.choice == Choice::skip) {
        pc = top.node;
        s = top.at;
        // A '?' has just one other way, so its entry goes; the two repetitions below keep theirs
        // and move it by a byte each time they resume.
        --pending_;
        break;
      } else if (top.choice == Choice::shorter) {
        if (top.at > top.least) {
          s = --top.at;
          pc = top.node + 1;
          break;
        }
      } else if (one(nodes[top.node], top.at)) {  // longer
        s = ++top.at;
        pc = top.node + 1;
        break;
      }
      --pending_;
    }
  }
}

std::size_t Matcher::next_start(std::size_t from) {
  // The first node that takes a byte, past the capture marks before it.
  const Node* node = program_.nodes;
  const Node* end = node + program_.count;
  while (node != end && (node->op == Op::open || node->op == Op::position)) ++node;
  // A first item that may match nothing can start a match anywhere, so no start is skipped; an
  // empty program is treated alike.
  if (node == end || !(node->repeat == Repeat::once || node->repeat == Repeat::plus)) return from;
  unsigned char first = 0;
  switch (node->op) {
    case Op::text: first = static_cast<unsigned char>(node->text[0]); break;
    case Op::byte: first = node->a; break;
    case Op::set:
      while (from < size_ && !node->set->has(static_cast<unsigned char>(subject_[from]))) {
        // One charge for every 256 bytes passed. After a stop the position returned means nothing,
        // and search looks at stopped_ before using it.
        if ((from & (STEP_BATCH - 1)) == 0 && !step(STEP_BATCH)) return from;
        ++from;
      }
      return from < size_ ? from : size_ + 1;
    default: return from;
  }
  // The search goes a chunk at a time because memchr can't be interrupted; each chunk without a
  // hit costs a step.
  while (from < size_) {
    const std::size_t span = std::min(size_ - from, CHUNK);
    if (const void* hit = std::memchr(subject_ + from, first, span)) {
      return static_cast<std::size_t>(static_cast<const char*>(hit) - subject_);
    }
    from += span;
    if (!step()) return from;
  }
  return size_ + 1;  // nowhere
}

Found Matcher::search(std::size_t from, std::size_t last_end, bool anchored) {
  fault_ = Fault::none;
  // The end of the subject is itself a start, where an empty match is possible.
  for (std::size_t at = from; at <= size_; ++at) {
    if (!anchored) {
      at = next_start(at);
      if (stopped_) return {Result::stopped, at, at};
      if (at > size_) break;
    }
    std::size_t end = 0;
    const Result result = match(at, end);
    // A match that ends at last_end is passed over and the next start is tried: with "%a*" on
    // "abc", after the match ending at 3, the empty one at 3 is refused and the search ends with
    // none.
    if (result == Result::matched && end != last_end) return {result, at, end};
    if (result == Result::fault || result == Result::stopped) return {result, at, at};
    if (anchored) break;
  }
  return {Result::none, from, from};
}

}  // namespace korvex_lua::detail::pattern
