// The Lua 5.4 parser: Lua's own grammar functions (lparser.c), one for one,
// with what its code generator decides that can refuse a chunk: which names
// are locals, upvalues, compile-time constants or globals, the labels and
// pending gotos of each block, the attributes of locals and the C levels of
// nesting. No code is generated.
//
// Recovery: an error is recorded and thrown to the statement list that holds
// the statement it stands in. That list puts its state back as it was before
// the statement (function, block, locals, labels, gotos), skips tokens to the
// next statement start and reads on; the "end"s of constructs the statement
// had opened are taken as they come. A compile-time refusal (a goto, a label,
// a const) is recorded without a throw, since reading goes on soundly.
#include "korvex/tooling/lua_check/lua_parser.hpp"

#include <cstring>

#include "lua_lexer.hpp"

namespace korvex_tooling::lua_check {
namespace {

// Reads a chunk by recursive descent and returns the errors found, in the order they were
// recorded. run() opens the main function, and statlist() reads statements through
// guarded_statement(), which catches Abort and puts the state back. Expressions carry no values,
// only an Exp that tells what kind of thing was read; that is enough to judge assignments, calls
// and constants. Locals, labels and pending gotos of all open functions share three stacks, in
// which each Func and Block remembers where its own part starts. Blocks must therefore be left in
// the reverse of the order they were entered.
constexpr int MAX_VARS = 200;    // locals of one function
constexpr int MAX_UPVALS = 255;  // upvalues of one function

// What a variable is, as Lua's Vardesc kinds.
enum VarKind : std::uint8_t { VAR_REG, VAR_CONST, VAR_TOCLOSE, VAR_CTC };

// The kinds of expression the checks tell apart (Lua's expkind, folded).
enum class K : std::uint8_t { Void, Nil, True, False, Str, Num, Local, Upval, Const, Indexed, Call, Vararg, Other };

struct Exp {
  K k = K::Void;
  int info = 0;  // Local: variable index in its function; Upval: upvalue index; Const: variable index overall
};

// Gives the same hash as the lexer's loop over a name. Being constexpr, it also serves the fixed
// names below.
constexpr std::uint32_t name_hash(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

// The text is a view into the source or a literal, not a copy, so the source must outlive the
// parser. Comparing hashes first avoids most text comparisons.
struct Name {
  std::string_view text;
  std::uint32_t hash = 0;
  bool operator==(const Name& other) const { return hash == other.hash && text == other.text; }
};

struct Var {
  Name name;
  VarKind kind = VAR_REG;
  K value = K::Other;  // a compile-time constant's kind of value
};

struct Upval {
  Name name;
  VarKind kind = VAR_REG;
};

// Serves for labels and for pending gotos alike. `nactvar` is the number of active locals at that
// point, and comparing the two numbers shows whether a jump would enter a local's scope.
struct Label {
  Name name;
  std::uint64_t line = 0;
  int nactvar = 0;
};

// Lives in the C++ frame of the grammar function that entered it and is linked through `previous`.
// An exception destroys those frames, so recovery must reset Func::bl before it is used again.
struct Block {
  Block* previous = nullptr;
  int nactvar = 0;
  std::size_t firstlabel = 0;
  std::size_t firstgoto = 0;
  bool isloop = false;
};

// The bookkeeping of one function. `firstlocal` and `firstlabel` mark where its entries begin in
// the shared stacks; `nactvar` counts only locals that are already visible, so more may have been
// declared.
struct Func {
  std::size_t firstlocal = 0;
  std::size_t firstlabel = 0;
  int nactvar = 0;
  Block* bl = nullptr;
  bool is_vararg = false;
  std::uint64_t linedefined = 0;
  std::vector<Upval> ups;
};

// Carries nothing: the error is recorded before this is thrown.
struct Abort {};

constexpr Name fixed_name(std::string_view text) { return {text, name_hash(text)}; }
constexpr Name ENV_NAME = fixed_name("_ENV");
constexpr Name BREAK_NAME = fixed_name("break");
constexpr Name SELF_NAME = fixed_name("self");
constexpr Name FOR_STATE_NAME = fixed_name("(for state)");

bool is_const_value(K k) { return k == K::Nil || k == K::True || k == K::False || k == K::Str || k == K::Num; }
bool is_var(K k) { return k == K::Local || k == K::Upval || k == K::Const || k == K::Indexed; }
bool has_multret(K k) { return k == K::Call || k == K::Vararg; }

class Parser {
 public:
  Parser(std::string_view source, std::size_t max_errors) : lex_(source), max_errors_(max_errors) {}

  std::vector<LuaSyntaxError> run() {
    funcs_.reserve(16);
    try {
      // An Abort gets this far only when the error limit has been reached; otherwise the statement
      // lists deal with it.
      mainfunc();
    } catch (const Abort&) {
    }
    return std::move(errors_);
  }

 private:
  // --- tokens -------------------------------------------------------------

  // Reads the next token; a lexical error is recorded and thrown.
  void next() {
    prev_line_ = tok_.line;
    // When a token was read ahead, `line_` already accounts for it and stays as it is.
    if (has_ahead_) {
      tok_ = ahead_;
      has_ahead_ = false;
    } else {
      tok_ = lex_.next();
      line_ = lex_.line();
    }
    if (tok_.kind == TK_ERROR) {
      record(line_, lex_.error_message());
      throw Abort{};
    }
  }
  // Reads one token beyond `tok_` without giving `tok_` up. There is room for just one, so next()
  // must take it before this is called again.
  int lookahead() {
    ahead_ = lex_.next();
    line_ = lex_.line();
    has_ahead_ = true;
    if (ahead_.kind == TK_ERROR) {
      record(line_, lex_.error_message());
      has_ahead_ = false;
      // Makes the bad token the current one, so recovery goes on behind it and not from the name
      // before it.
      tok_ = ahead_;
      throw Abort{};
    }
    return ahead_.kind;
  }
  bool testnext(int c) {
    if (tok_.kind != c) return false;
    next();
    return true;
  }
  Name str_checkname() {
    check(TK_NAME);
    // Built before next(), which overwrites `tok_`.
    Name name{lex_.text(tok_), tok_.hash};
    next();
    return name;
  }

  // --- errors -------------------------------------------------------------

  void record(std::uint64_t line, std::string message) {
    errors_.push_back({line, std::move(message)});
    // Notes how many constructs were open at this moment; guarded_statement() works out from it
    // how many "end"s are still to come.
    open_at_error_ = open_;
    if (errors_.size() >= max_errors_) done_ = true;
  }
  [[noreturn]] void syntax_error(const std::string& message) {
    // A NUL byte is token 0, which Lua takes for "no token": no "near".
    record(line_, tok_.kind == 0 ? message : message + " near " + lex_.near_text(tok_));
    throw Abort{};
  }
  // A refusal Lua words without "near"; reading goes on.
  void semantic_error(std::string message) {
    record(line_, std::move(message));
    // Even an error that doesn't disturb reading must stop it once the limit is reached.
    if (done_) throw Abort{};
  }
  [[noreturn]] void error_expected(int token) { syntax_error(token_to_text(token) + " expected"); }
  void check(int c) {
    if (tok_.kind != c) error_expected(c);
  }
  void checknext(int c) {
    check(c);
    next();
  }
  void check_match(int what, int who, std::uint64_t line) {
    if (tok_.kind == what) {
      next();
      // Only constructs closed by "end" or "until" are counted in `open_`; this is also called for
      // ')' and '}', which recovery doesn't track.
      if (what == TK_END || what == TK_UNTIL) --open_;
      return;
    }
    // If the opening is on the same line, pointing to it would add nothing, so the short message
    // is used.
    if (line == line_) error_expected(what);
    syntax_error(token_to_text(what) + " expected (to close " + token_to_text(who) + " at line " +
                 std::to_string(line) + ")");
  }
  [[noreturn]] void error_limit(const Func& fs, int limit, const char* what) {
    const std::string where =
        fs.linedefined == 0 ? std::string("main function") : "function at line " + std::to_string(fs.linedefined);
    syntax_error("too many " + std::string(what) + " (limit is " + std::to_string(limit) + ") in " + where);
  }

  // Lua's C levels: each statement and each sub-expression takes one.
  struct Level {
    explicit Level(Parser& parser) : p(parser) {
      if (++p.depth_ >= LUA_MAX_NESTING) {
        // A constructor that throws gets no destructor call, so the count has to be taken back
        // here.
        --p.depth_;
        p.record(p.line_, "C stack overflow");
        throw Abort{};
      }
    }
    ~Level() { --p.depth_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    Parser& p;
  };

  // --- variables ----------------------------------------------------------

  Func& fs() { return funcs_[fs_index_]; }
  Var& localvar(const Func& f, int vidx) { return actvar_[f.firstlocal + static_cast<std::size_t>(vidx)]; }

  // Declares a local without making it visible; that waits for adjustlocalvars(). In "local x = x"
  // the right side therefore still finds the outer x. Declared but inactive locals count towards
  // the limit too, so the 201st is refused. The result is the index within the function.
  int new_localvar(Name name) {
    Func& f = fs();
    if (static_cast<int>(actvar_.size() + 1 - f.firstlocal) > MAX_VARS) error_limit(f, MAX_VARS, "local variables");
    actvar_.push_back({name, VAR_REG, K::Other});
    return static_cast<int>(actvar_.size() - 1 - f.firstlocal);
  }
  void adjustlocalvars(int nvars) { fs().nactvar += nvars; }
  void removevars(int tolevel) {
    Func& f = fs();
    // Removes as many entries as there are active locals above `tolevel`, so no declared but
    // inactive local may be left on top at this point.
    actvar_.resize(actvar_.size() - static_cast<std::size_t>(f.nactvar - tolevel));
    f.nactvar = tolevel;
  }

  Exp searchvar(const Func& f, const Name& n) {
    // Goes backwards so that the latest declaration of a name hides earlier ones.
    for (int i = f.nactvar - 1; i >= 0; --i) {
      const Var& v = actvar_[f.firstlocal + static_cast<std::size_t>(i)];
      if (v.name == n) {
        // A constant is given by its place in the whole stack, since this result is handed
        // unchanged to inner functions, where an index relative to this function would mean
        // another variable.
        if (v.kind == VAR_CTC) return {K::Const, static_cast<int>(f.firstlocal) + i};
        return {K::Local, i};
      }
    }
    return {K::Void, -1};
  }
  int searchupvalue(const Func& f, const Name& n) {
    for (std::size_t i = 0; i < f.ups.size(); ++i)
      if (f.ups[i].name == n) return static_cast<int>(i);
    return -1;
  }
  int newupvalue(std::size_t level, const Name& n, const Exp& v) {
    Func& f = funcs_[level];
    if (static_cast<int>(f.ups.size()) + 1 > MAX_UPVALS) error_limit(f, MAX_UPVALS, "upvalues");
    const Func& prev = funcs_[level - 1];
    // The kind is copied from the enclosing function's local or upvalue, so check_readonly() can
    // refuse an assignment without walking outwards again.
    const VarKind kind = v.k == K::Local ? actvar_[prev.firstlocal + static_cast<std::size_t>(v.info)].kind
                                         : prev.ups[static_cast<std::size_t>(v.info)].kind;
    f.ups.push_back({n, kind});
    return static_cast<int>(f.ups.size() - 1);
  }
  // Looks for a name in this function, then in the enclosing ones, and enters an upvalue at each
  // level on the way back. If main has a local x and a function two levels down uses it, both
  // inner functions get an upvalue for x. Constants and unknown names (Void) come back as they are
  // and use up no upvalue.
  Exp singlevaraux(std::ptrdiff_t level, const Name& n) {
    if (level < 0) return {K::Void, 0};
    Func& f = funcs_[static_cast<std::size_t>(level)];
    Exp e = searchvar(f, n);
    if (e.k != K::Void) return e;
    int idx = searchupvalue(f, n);
    if (idx < 0) {
      e = singlevaraux(level - 1, n);
      if (e.k != K::Local && e.k != K::Upval) return e;
      idx = newupvalue(static_cast<std::size_t>(level), n, e);
    }
    return {K::Upval, idx};
  }
  Exp singlevar() {
    const Name name = str_checkname();
    Exp e = singlevaraux(static_cast<std::ptrdiff_t>(fs_index_), name);
    if (e.k == K::Void) {
      // A global is a field of _ENV, so this lookup is made for its effect: it may add an upvalue
      // for _ENV, which counts towards the limit.
      singlevaraux(static_cast<std::ptrdiff_t>(fs_index_), ENV_NAME);
      return {K::Indexed, 0};
    }
    return e;
  }
  // The kind of value an expression has once its variable is read.
  K discharged(const Exp& e) const {
    // Only a compile-time constant is known by kind; what another variable holds can't be told
    // here.
    if (e.k == K::Const) return actvar_[static_cast<std::size_t>(e.info)].value;
    if (is_var(e.k)) return K::Other;
    return e.k;
  }
  void check_readonly(const Exp& e) {
    const Name* name = nullptr;
    // Compile-time constants are read-only without a further look; locals and upvalues are when
    // their kind isn't VAR_REG, which covers both "const" and "close". Fields and globals are
    // Indexed and pass.
    if (e.k == K::Const) {
      name = &actvar_[static_cast<std::size_t>(e.info)].name;
    } else if (e.k == K::Local) {
      const Var& v = localvar(fs(), e.info);
      if (v.kind != VAR_REG) name = &v.name;
    } else if (e.k == K::Upval) {
      const Upval& u = fs().ups[static_cast<std::size_t>(e.info)];
      if (u.kind != VAR_REG) name = &u.name;
    }
    if (name) semantic_error("attempt to assign to const variable '" + std::string(name->text) + "'");
  }

  // --- blocks, labels and gotos -------------------------------------------

  void enterblock(Block& bl, bool isloop) {
    Func& f = fs();
    bl.isloop = isloop;
    bl.nactvar = f.nactvar;
    bl.firstlabel = labels_.size();
    bl.firstgoto = gotos_.size();
    bl.previous = f.bl;
    f.bl = &bl;
  }
  void leaveblock() {
    Func& f = fs();
    Block* bl = f.bl;
    // Must happen while this is still the current block, because createlabel() searches the gotos
    // from the current block's `firstgoto`.
    if (bl->isloop) createlabel(BREAK_NAME, 0, false);
    f.bl = bl->previous;
    removevars(bl->nactvar);
    labels_.resize(bl->firstlabel);
    if (bl->previous) {
      // Unresolved jumps pass to the enclosing block. The locals they could see in this one are
      // gone, so their count drops to what was active when the block began.
      for (std::size_t i = bl->firstgoto; i < gotos_.size(); ++i) gotos_[i].nactvar = bl->nactvar;
    } else if (bl->firstgoto < gotos_.size()) {
      // There is no outer block, so this is the end of a function and jumps can't leave it. The
      // first one is reported and the rest dropped with it; it is copied because the resize
      // removes it.
      const Label gt = gotos_[bl->firstgoto];
      gotos_.resize(bl->firstgoto);
      if (gt.name == BREAK_NAME)
        semantic_error("break outside loop at line " + std::to_string(gt.line));
      else
        semantic_error("no visible label '" + std::string(gt.name.text) + "' for <goto> at line " +
                       std::to_string(gt.line));
    }
  }
  const Label* findlabel(const Name& name) {
    // Starts at the current function's labels, so those of enclosing functions are not found.
    // Labels of closed blocks were removed by leaveblock().
    for (std::size_t i = fs().firstlabel; i < labels_.size(); ++i)
      if (labels_[i].name == name) return &labels_[i];
    return nullptr;
  }
  void createlabel(const Name& name, std::uint64_t line, bool last) {
    Func& f = fs();
    // A label at the end of a block counts as standing outside the block's locals. With "goto
    // done; local x; ::done::" the goto has 0 active locals. At the end of the block the label has
    // 0 as well and the jump is accepted; with a statement after it the label has 1, and the jump
    // would enter the scope of x.
    Label lb{name, line, last ? f.bl->nactvar : f.nactvar};
    labels_.push_back(lb);
    std::size_t i = f.bl->firstgoto;
    while (i < gotos_.size()) {
      if (gotos_[i].name == lb.name) {
        const Label gt = gotos_[i];
        gotos_.erase(gotos_.begin() + static_cast<std::ptrdiff_t>(i));
        if (gt.nactvar < lb.nactvar) {
          // The goto's count is also the index of the first local declared after it, which is the
          // one to name.
          semantic_error("<goto " + std::string(gt.name.text) + "> at line " + std::to_string(gt.line) +
                         " jumps into the scope of local '" + std::string(localvar(f, gt.nactvar).name.text) + "'");
        }
      } else {
        // Moves on only when nothing was erased, since erasing shifts the next goto into this
        // place.
        ++i;
      }
    }
  }
  // The active locals are counted now, because later declarations must not be visible to the jump.
  void newgoto(const Name& name, std::uint64_t line) { gotos_.push_back({name, line, fs().nactvar}); }

  // --- functions ----------------------------------------------------------

  void open_func(Block& bl, std::uint64_t linedefined) {
    const std::size_t level = funcs_.empty() ? 0 : fs_index_ + 1;
    // Entries of closed functions are reused, which is why each field is set again below. Growing
    // the vector can move the entries, so a Func reference must not be kept across a nested
    // function.
    if (funcs_.size() <= level) funcs_.emplace_back();
    Func& f = funcs_[level];
    f.firstlocal = actvar_.size();
    f.firstlabel = labels_.size();
    f.nactvar = 0;
    f.bl = nullptr;
    f.is_vararg = false;
    f.linedefined = linedefined;
    f.ups.clear();
    fs_index_ = level;
    enterblock(bl, false);
  }
  void close_func() {
    leaveblock();
    if (fs_index_ > 0) --fs_index_;
  }

  void mainfunc() {
    Block bl;
    open_func(bl, 0);
    fs().is_vararg = true;
    // The main function has no enclosing one to search, so _ENV has to be there as its upvalue
    // from the start.
    fs().ups.push_back({ENV_NAME, VAR_REG});
    try {
      next();
    } catch (const Abort&) {
      if (done_) throw;
      resync(0);
    }
    statlist();
    // An "end", "else", "elseif" or "until" too many, or what follows a
    // "return", stops the main statement list early: one error, then on.
    while (tok_.kind != TK_EOS) {
      try {
        error_expected(TK_EOS);
      } catch (const Abort&) {
        if (done_) throw;
      }
      // Passing the current token's own start makes resync() skip it. Otherwise a stray "end"
      // would be met again without end.
      resync(tok_.start);
      statlist();
    }
    close_func();
  }

  void body(Exp& e, bool ismethod, std::uint64_t line) {
    Block bl;
    open_func(bl, line);
    ++open_;
    checknext('(');
    if (ismethod) {
      // Declared before the listed parameters, as "a:b()" receives its object first.
      new_localvar(SELF_NAME);
      adjustlocalvars(1);
    }
    parlist();
    checknext(')');
    statlist();
    check_match(TK_END, TK_FUNCTION, line);
    close_func();
    e = {K::Other, 0};
  }
  void parlist() {
    int nparams = 0;
    bool isvararg = false;
    if (tok_.kind != ')') {
      do {
        if (tok_.kind == TK_NAME) {
          new_localvar(str_checkname());
          ++nparams;
        } else if (tok_.kind == TK_DOTS) {
          next();
          isvararg = true;
        } else {
          syntax_error("<name> or '...' expected");
        }
      } while (!isvararg && testnext(','));
    }
    adjustlocalvars(nparams);
    if (isvararg) fs().is_vararg = true;
  }

  // --- statements ---------------------------------------------------------

  bool block_follow(bool withuntil) const {
    switch (tok_.kind) {
      case TK_ELSE:
      case TK_ELSEIF:
      case TK_END:
      case TK_EOS: return true;
      // The locals of a "repeat" body are still visible in its condition, so callers that ask
      // whether a scope really ends pass false.
      case TK_UNTIL: return withuntil;
      default: return false;
    }
  }

  void statlist() {
    int extra_ends = 0;  // "end"s of constructs an abandoned statement opened
    for (;;) {
      if (extra_ends > 0 &&
          (tok_.kind == TK_END || tok_.kind == TK_UNTIL || tok_.kind == TK_ELSE || tok_.kind == TK_ELSEIF)) {
        // An "else" or "elseif" is passed without counting, because the same "if" still has its
        // "end" to come. For "if a b() end", the missing "then" leaves one construct open, and
        // this takes its "end" instead of letting it close an outer block.
        if (tok_.kind == TK_END || tok_.kind == TK_UNTIL) --extra_ends;
        advance_in_recovery();
        continue;
      }
      if (block_follow(true)) return;
      const bool last = tok_.kind == TK_RETURN;
      extra_ends += guarded_statement();
      // A "return" ends its block, and the caller complains if anything but a closing token
      // follows. While extra "end"s are awaited, the return belonged to the abandoned construct
      // and the list goes on.
      if (last && extra_ends == 0) return;
    }
  }

  // One statement; after an error, the state before it is put back and the
  // tokens up to the next statement start are skipped. Returns how many
  // constructs the abandoned statement left open.
  int guarded_statement() {
    // Everything an abandoned statement may have changed is noted here as plain sizes and numbers.
    // Since the shared lists grow like stacks, cutting them back to these sizes undoes it.
    const std::size_t level = fs_index_;
    Block* const bl = fs().bl;
    const int nactvar = fs().nactvar;
    const std::size_t nvars = actvar_.size();
    const std::size_t nlabels = labels_.size();
    const std::size_t ngotos = gotos_.size();
    const std::size_t nups = fs().ups.size();
    const int open = open_;
    const int depth = depth_;
    const std::size_t start = tok_.start;
    try {
      statement();
      return 0;
    } catch (const Abort&) {
      // At the limit nothing needs restoring, as the exception runs through to run().
      if (done_) throw;
    }
    fs_index_ = level;
    // The pointer may lead to a Block whose frame the exception has just destroyed.
    fs().bl = bl;
    fs().nactvar = nactvar;
    actvar_.resize(nvars);
    labels_.resize(nlabels);
    gotos_.resize(ngotos);
    if (fs().ups.size() > nups) fs().ups.resize(nups);
    // Only constructs opened within this statement count. Those of the enclosing statements are
    // closed by their own code.
    const int left_open = open_at_error_ > open ? open_at_error_ - open : 0;
    open_ = open;
    depth_ = depth;
    resync(start);
    return left_open;
  }

  // The next token that isn't a lexical error (those are recorded).
  void advance_in_recovery() {
    for (;;) {
      try {
        next();
        return;
      } catch (const Abort&) {
        if (done_) throw;
      }
    }
  }

  // Skips to a token a statement can start with (or one that ends a block).
  void resync(std::size_t start) {
    // If the error stands on the statement's first token, that token must be passed, or the same
    // statement would fail again for ever.
    if (tok_.start == start && tok_.kind != TK_EOS) advance_in_recovery();
    for (;;) {
      switch (tok_.kind) {
        case TK_EOS:
        case TK_END:
        case TK_ELSE:
        case TK_ELSEIF:
        case TK_UNTIL:
        case TK_LOCAL:
        case TK_IF:
        case TK_WHILE:
        case TK_FOR:
        case TK_REPEAT:
        case TK_DO:
        case TK_RETURN:
        case TK_BREAK:
        case TK_GOTO:
        case TK_DBCOLON:
        case ';': return;
        case TK_NAME:
        case TK_FUNCTION:
          // Within an expression a name or "function" is usually an operand, so it counts as a new
          // statement only when it begins on a later line than the token before it.
          if (tok_.line > prev_line_) return;
          break;
        default: break;
      }
      advance_in_recovery();
    }
  }

  void statement() {
    // Read before any token is consumed, for the messages that say which line a missing "end"
    // belongs to.
    const std::uint64_t line = line_;
    Level level(*this);
    switch (tok_.kind) {
      case ';': next(); break;
      case TK_IF: ifstat(line); break;
      case TK_WHILE: whilestat(line); break;
      case TK_DO:
        next();
        ++open_;
        block();
        check_match(TK_END, TK_DO, line);
        break;
      case TK_FOR: forstat(line); break;
      case TK_REPEAT: repeatstat(line); break;
      case TK_FUNCTION: funcstat(line); break;
      case TK_LOCAL:
        next();
        if (testnext(TK_FUNCTION))
          localfunc();
        else
          localstat();
        break;
      case TK_DBCOLON: {
        next();
        const Name name = str_checkname();
        labelstat(name, line);
        break;
      }
      case TK_RETURN:
        next();
        retstat();
        break;
      case TK_BREAK:
        next();
        // A break is a goto to a label that leaveblock() makes for the loop. "break" is a reserved
        // word, so no label in the source can have that name.
        newgoto(BREAK_NAME, line);
        break;
      case TK_GOTO: {
        next();
        gotostat();
        break;
      }
      default: exprstat(); break;
    }
  }

  void block() {
    Block bl;
    enterblock(bl, false);
    statlist();
    leaveblock();
  }

  void ifstat(std::uint64_t line) {
    ++open_;
    test_then_block();
    while (tok_.kind == TK_ELSEIF) test_then_block();
    if (testnext(TK_ELSE)) block();
    check_match(TK_END, TK_IF, line);
  }
  void test_then_block() {
    next();
    Exp v;
    expr(v);
    checknext(TK_THEN);
    Block bl;
    if (tok_.kind == TK_BREAK) {
      const std::uint64_t line = line_;
      next();
      enterblock(bl, false);
      newgoto(BREAK_NAME, line);
      while (testnext(';')) {
      }
      // After "then break" with nothing else in the block there is no list to read. Otherwise the
      // remaining statements follow in the same block.
      if (block_follow(false)) {
        leaveblock();
        return;
      }
    } else {
      enterblock(bl, false);
    }
    statlist();
    leaveblock();
  }

  void whilestat(std::uint64_t line) {
    next();
    ++open_;
    Exp v;
    expr(v);
    Block bl;
    // The loop block encloses the body's own block, so by the time the break label is made the
    // body's locals are gone and no break seems to jump into their scope.
    enterblock(bl, true);
    checknext(TK_DO);
    block();
    check_match(TK_END, TK_WHILE, line);
    leaveblock();
  }

  void repeatstat(std::uint64_t line) {
    Block bl1, bl2;
    enterblock(bl1, true);
    // The inner block stays open over the condition, which may use the body's locals; the outer
    // one takes the breaks after those locals have been removed.
    enterblock(bl2, false);
    next();
    ++open_;
    statlist();
    check_match(TK_UNTIL, TK_REPEAT, line);
    Exp v;
    expr(v);
    leaveblock();
    leaveblock();
  }

  void exp1() {
    Exp e;
    expr(e);
  }

  void forbody(int nvars) {
    checknext(TK_DO);
    Block bl;
    enterblock(bl, false);
    // Activated inside the new block, so that leaving it removes the loop variables again.
    adjustlocalvars(nvars);
    block();
    leaveblock();
  }
  void fornum(const Name& varname) {
    // Three hidden locals for the loop's state. Their name contains characters no Lua name can
    // have, so source code can't reach them, yet they count towards the limit of locals.
    new_localvar(FOR_STATE_NAME);
    new_localvar(FOR_STATE_NAME);
    new_localvar(FOR_STATE_NAME);
    new_localvar(varname);
    checknext('=');
    exp1();
    checknext(',');
    exp1();
    if (testnext(',')) exp1();
    // Only after the bounds are read, so "for i = i, 10" starts from an outer i. The loop variable
    // itself becomes visible in forbody().
    adjustlocalvars(3);
    forbody(1);
  }
  void forlist(const Name& indexname) {
    // Four hidden locals and the first name. "for k, v in" ends with 6, of which 4 are activated
    // here and 2 in forbody().
    int nvars = 5;
    new_localvar(FOR_STATE_NAME);
    new_localvar(FOR_STATE_NAME);
    new_localvar(FOR_STATE_NAME);
    new_localvar(FOR_STATE_NAME);
    new_localvar(indexname);
    while (testnext(',')) {
      new_localvar(str_checkname());
      ++nvars;
    }
    checknext(TK_IN);
    Exp e;
    explist(e);
    adjustlocalvars(4);
    forbody(nvars - 4);
  }
  void forstat(std::uint64_t line) {
    Block bl;
    enterblock(bl, true);
    next();
    ++open_;
    const Name varname = str_checkname();
    switch (tok_.kind) {
      case '=': fornum(varname); break;
      case ',':
      case TK_IN: forlist(varname); break;
      default: syntax_error("'=' or 'in' expected");
    }
    check_match(TK_END, TK_FOR, line);
    leaveblock();
  }

  void funcstat(std::uint64_t line) {
    next();
    Exp v;
    v = singlevar();
    bool ismethod = false;
    while (tok_.kind == '.') fieldsel(v);
    if (tok_.kind == ':') {
      ismethod = true;
      fieldsel(v);
    }
    Exp b;
    body(b, ismethod, line);
    // Checked after the body, so errors inside the function are recorded first. After a '.' or ':'
    // the target is a field and passes.
    check_readonly(v);
  }

  void localfunc() {
    new_localvar(str_checkname());
    // Visible before the body is read, so the function can call itself by name; in "local f =
    // function" it isn't.
    adjustlocalvars(1);
    Exp b;
    body(b, false, line_);
  }

  VarKind getlocalattribute() {
    if (testnext('<')) {
      const Name attr = str_checkname();
      checknext('>');
      if (attr.text == "const") return VAR_CONST;
      if (attr.text == "close") return VAR_TOCLOSE;
      // Recorded only; the variable is then treated as an ordinary one.
      semantic_error("unknown attribute '" + std::string(attr.text) + "'");
    }
    return VAR_REG;
  }

  void localstat() {
    int nvars = 0;
    int vidx = 0;
    bool toclose = false;
    do {
      vidx = new_localvar(str_checkname());
      const VarKind kind = getlocalattribute();
      localvar(fs(), vidx).kind = kind;
      if (kind == VAR_TOCLOSE) {
        if (toclose) semantic_error("multiple to-be-closed variables in local list");
        toclose = true;
      }
      ++nvars;
    } while (testnext(','));
    int nexps = 0;
    Exp e;
    if (testnext('=')) nexps = explist(e);
    // Fetched after the expressions, because a function among them can make `actvar_` grow and
    // move its entries.
    Var& var = localvar(fs(), vidx);
    const K value = discharged(e);
    // Only the last variable can become a compile-time constant, and only when names and values
    // match in number. In "local a <const>, b <const> = 1, 2" b becomes one, while a stays an
    // ordinary read-only local.
    if (nvars == nexps && var.kind == VAR_CONST && is_const_value(value)) {
      var.kind = VAR_CTC;
      var.value = value;
    }
    adjustlocalvars(nvars);
  }

  void labelstat(const Name& name, std::uint64_t line) {
    checknext(TK_DBCOLON);
    while (tok_.kind == ';' || tok_.kind == TK_DBCOLON) statement();
    if (const Label* lb = findlabel(name)) {
      semantic_error("label '" + std::string(name.text) + "' already defined on line " + std::to_string(lb->line));
    }
    createlabel(name, line, block_follow(false));
  }

  void gotostat() {
    const std::uint64_t line = line_;
    const Name name = str_checkname();
    // A label already visible means a jump backwards or outwards, which can't enter a new scope,
    // so only unknown names need to wait.
    if (!findlabel(name)) newgoto(name, line);
  }

  void retstat() {
    if (!block_follow(true) && tok_.kind != ';') {
      Exp e;
      explist(e);
    }
    testnext(';');
  }

  void exprstat() {
    Exp v;
    suffixedexp(v);
    if (tok_.kind == '=' || tok_.kind == ',') {
      restassign(v);
    } else if (v.k != K::Call) {
      syntax_error("syntax error");
    }
  }

  void restassign(const Exp& lh) {
    if (!is_var(lh.k)) syntax_error("syntax error");
    check_readonly(lh);
    if (testnext(',')) {
      Exp nv;
      suffixedexp(nv);
      Level level(*this);
      // One call for each further target: "a, b, c = 1" nests twice before the '=' is read. The
      // Level above keeps a long list within the nesting limit.
      restassign(nv);
    } else {
      checknext('=');
      Exp e;
      explist(e);
    }
  }

  // --- expressions --------------------------------------------------------

  int explist(Exp& v) {
    int n = 1;
    expr(v);
    while (testnext(',')) {
      expr(v);
      ++n;
    }
    return n;
  }

  void fieldsel(Exp& v) {
    next();
    check(TK_NAME);
    next();
    v = {K::Indexed, 0};
  }

  void yindex() {
    next();
    Exp e;
    expr(e);
    checknext(']');
  }

  void constructor() {
    const std::uint64_t line = line_;
    checknext('{');
    do {
      // Covers the empty table and also a separator before the closing brace, as in "{1, 2,}".
      if (tok_.kind == '}') break;
      // field
      if (tok_.kind == TK_NAME) {
        // A name may begin "x = 1" or an expression such as "x + 1", and only the token after it
        // decides. `tok_` stays on the name, so expr() can start from it.
        if (lookahead() != '=') {
          Exp e;
          expr(e);
        } else {
          next();
          checknext('=');
          Exp e;
          expr(e);
        }
      } else if (tok_.kind == '[') {
        yindex();
        checknext('=');
        Exp e;
        expr(e);
      } else {
        Exp e;
        expr(e);
      }
    } while (testnext(',') || testnext(';'));
    check_match('}', '{', line);
  }

  void funcargs(Exp& f, std::uint64_t line) {
    switch (tok_.kind) {
      case '(': {
        next();
        if (tok_.kind != ')') {
          Exp args;
          explist(args);
        }
        check_match(')', '(', line);
        break;
      }
      case '{': constructor(); break;
      case TK_STRING: next(); break;
      default: syntax_error("function arguments expected");
    }
    f = {K::Call, 0};
  }

  void primaryexp(Exp& v) {
    switch (tok_.kind) {
      case '(': {
        const std::uint64_t line = line_;
        next();
        expr(v);
        check_match(')', '(', line);
        // A parenthesised expression is a value, never a variable.
        const K k = discharged(v);
        // As a result "(f())" can't stand as a statement and "(a) = 1" is refused, while "(5)"
        // remains a number that a constant can take.
        v = {is_var(v.k) ? K::Other : (has_multret(k) ? K::Other : k), 0};
        return;
      }
      case TK_NAME: v = singlevar(); return;
      default: syntax_error("unexpected symbol");
    }
  }

  void suffixedexp(Exp& v) {
    // The line of the expression's start is handed to each call in the chain, for the message
    // about an unclosed '('.
    const std::uint64_t line = line_;
    primaryexp(v);
    // Each suffix replaces the kind, so the last one decides: "a.b()" is a call and "a().b"
    // something that can be assigned to.
    for (;;) {
      switch (tok_.kind) {
        case '.': fieldsel(v); break;
        case '[':
          yindex();
          v = {K::Indexed, 0};
          break;
        case ':':
          next();
          check(TK_NAME);
          next();
          funcargs(v, line);
          break;
        case '(':
        case TK_STRING:
        case '{': funcargs(v, line); break;
        default: return;
      }
    }
  }

  void simpleexp(Exp& v) {
    switch (tok_.kind) {
      case TK_NUMBER: v = {K::Num, 0}; break;
      case TK_STRING: v = {K::Str, 0}; break;
      case TK_NIL: v = {K::Nil, 0}; break;
      case TK_TRUE: v = {K::True, 0}; break;
      case TK_FALSE: v = {K::False, 0}; break;
      case TK_DOTS:
        // Only the current function counts: '...' of an enclosing function isn't available in an
        // inner one.
        if (!fs().is_vararg) syntax_error("cannot use '...' outside a vararg function");
        v = {K::Vararg, 0};
        break;
      case '{':
        constructor();
        v = {K::Other, 0};
        return;
      case TK_FUNCTION:
        next();
        body(v, false, line_);
        return;
      default: suffixedexp(v); return;
    }
    // Reached by the kinds made of a single token; the other branches have read their whole
    // expression and return.
    next();
  }

  static int unary_op(int token) { return token == TK_NOT || token == '-' || token == '~' || token == '#'; }
  // Left and right priorities of the binary operators (0 for none), as Lua's.
  static void binary_priority(int token, int& left, int& right) {
    switch (token) {
      case '+':
      case '-': left = right = 10; return;
      case '*':
      case '%':
      case '/':
      case TK_IDIV: left = right = 11; return;
      // A right priority below the left one groups to the right. In "2^3^2" the right operand is
      // read with limit 13, so the second '^' (14) belongs to it; in "1-2-3" the second '-' (10)
      // doesn't exceed the limit 10 and is left to the outer loop.
      case '^': left = 14, right = 13; return;
      case '&': left = right = 6; return;
      case '|': left = right = 4; return;
      case '~': left = right = 5; return;
      case TK_SHL:
      case TK_SHR: left = right = 7; return;
      case TK_CONCAT: left = 9, right = 8; return;
      case TK_EQ:
      case '<':
      case TK_LE:
      case TK_NE:
      case '>':
      case TK_GE: left = right = 3; return;
      case TK_AND: left = right = 2; return;
      case TK_OR: left = right = 1; return;
      default: left = right = 0;
    }
  }

  // What Lua's constant folding leaves of an operation on constants: enough
  // to know which <const> locals become compile-time constants.
  static K fold_unary(int op, K k) {
    if (op == TK_NOT) {
      if (k == K::Nil || k == K::False) return K::True;
      if (k == K::True || k == K::Str || k == K::Num) return K::False;
      return K::Other;
    }
    if ((op == '-' || op == '~') && k == K::Num) return K::Num;
    return K::Other;
  }
  static K fold_binary(int op, K a, K b) {
    // When the left side is a constant that counts as true, the result is the right side: 1 and
    // "x" gives a string. "or" does the same for nil and false.
    if (op == TK_AND) return (a == K::True || a == K::Str || a == K::Num) ? b : K::Other;
    if (op == TK_OR) return (a == K::Nil || a == K::False) ? b : K::Other;
    if (a != K::Num || b != K::Num) return K::Other;
    switch (op) {
      case '+':
      case '-':
      case '*':
      case '^':
      case '&':
      case '|':
      case '~':
      case TK_SHL:
      case TK_SHR: return K::Num;
      default: return K::Other;  // divisions may not fold (by zero); comparisons never do
    }
  }

  // Reads an operand and then each binary operator that binds tighter than `limit`. It returns the
  // first operator it didn't take, which the caller's loop uses as its next one. In "1 + 2 * 3"
  // the right side is read with limit 10 and takes the '*' (11) before the '+' is folded.
  int subexpr(Exp& v, int limit) {
    Level level(*this);
    if (unary_op(tok_.kind)) {
      const int op = tok_.kind;
      next();
      // 12 lies between '*' and '^', so "-x^2" is -(x^2) and "-a * b" is (-a) * b.
      subexpr(v, 12);
      v = {fold_unary(op, discharged(v)), 0};
    } else {
      simpleexp(v);
    }
    int op = tok_.kind;
    int left = 0;
    int right = 0;
    binary_priority(op, left, right);
    while (left > limit) {
      next();
      const K a = discharged(v);
      Exp v2;
      const int nextop = subexpr(v2, right);
      v = {fold_binary(op, a, discharged(v2)), 0};
      op = nextop;
      binary_priority(op, left, right);
    }
    return op;
  }
  void expr(Exp& v) { subexpr(v, 0); }

  LuaLexer lex_;
  Token tok_;
  Token ahead_;
  // While this is set, `ahead_` is the token that next() will hand out.
  bool has_ahead_ = false;
  std::uint64_t line_ = 1;       // Lua's line number: where the lexer stands
  std::uint64_t prev_line_ = 1;  // the line the previous token started on
  std::vector<LuaSyntaxError> errors_;
  std::size_t max_errors_;
  // Set at the error limit; from then on each handler passes Abort on instead of recovering.
  bool done_ = false;
  int depth_ = 0;
  int open_ = 0;           // constructs read but not yet closed
  int open_at_error_ = 0;  // `open_` when the last error was recorded
  std::vector<Func> funcs_;
  // The function being read. Entries above it belong to closed functions and wait to be reused.
  std::size_t fs_index_ = 0;
  // Locals of all open functions, outermost first, each function's part starting at its
  // `firstlocal`.
  std::vector<Var> actvar_;
  std::vector<Label> labels_;
  std::vector<Label> gotos_;
};

}  // namespace

std::vector<LuaSyntaxError> parse_lua(std::string_view source, std::size_t max_errors) {
  // The limit is compared after an error has been added, so without this a limit of 0 could still
  // return one. The source is only viewed and must stay alive during the call.
  if (max_errors == 0) return {};
  return Parser(source, max_errors).run();
}

}  // namespace korvex_tooling::lua_check
