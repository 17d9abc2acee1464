/*
 * Runs a table-driven shift-reduce parser over the tokens of a scanner. LoadTables looks up the
 * grammar's tables by prefix, ReadToken fetches one lookahead token, and yyparse shifts it or
 * reduces a rule, keeping states_ and valueStack_ in step under the shared index stackTop_. At
 * each reduction yyaction can read the rule's values through RuleValue and steer the parse through
 * flag_. The scanner must be set before yyparse, and after a failure ParseErrorText reads the
 * position from that scanner.
 */
#include "sqlquery/custom_parser.h"

#include <algorithm>

#include "sqlquery/custom_lexer.h"
#include "sqlquery/query_errors.h"

namespace sqlquery {
namespace {

constexpr int kStackSize = 1048;
// Entries the stacks start with; most expressions nest far less deeply.
constexpr size_t kFirstStackEntries = 64;

}  // namespace

std::string FormatParseError(const std::string& Message, int Line, int Column,
                             const std::string& Token) {
  return " " + Message + " at line : " + std::to_string(Line) +
         ", Column: " + std::to_string(Column) + ", token: " + Token;
}

// The eight tables of one grammar. Every index read from them is checked, so damaged tables end
// the parse with an error instead of reading outside them.
struct TCustomParser::Tables {
  std::span<const int16_t> yya, yyal, yyah, yyd, yyg, yygl, yygh, yyr;
  std::string prefix;

  [[noreturn]] void Damaged() const {
    throw EDataSetQueryError("Parser tables " + prefix + " are damaged");
  }
  int At(std::span<const int16_t> Table, long Index) const {
    if (Index < 0 || static_cast<size_t>(Index) >= Table.size()) Damaged();
    return Table[static_cast<size_t>(Index)];
  }
  int DefaultAction(int State) const { return At(yyd, State); }

  // Searches the pairs [first, last] (1-based pair numbers) of `table` for `symbol`; returns
  // whether it was found and its value in `value`.
  bool Find(std::span<const int16_t> Table, int First, int Last, int Symbol, int& Value) const {
    for (int i = First; i <= Last; ++i) {
      // Pair i takes two entries, so pair 3 has its symbol at index 4 and its value at index 5. A
      // First above Last is an empty range and finds nothing.
      if (At(Table, 2L * (i - 1)) == Symbol) {
        Value = At(Table, 2L * (i - 1) + 1);
        return true;
      }
    }
    return false;
  }
  bool Action(int State, int Symbol, int& Action) const {
    return Find(yya, At(yyal, State), At(yyah, State), Symbol, Action);
  }
  int Goto(int State, int Nonterminal) const {
    int target = 0;
    // Nonterminals are stored negated. A reduction needs a target state, so a missing entry counts
    // as damage and not as a syntax error.
    if (!Find(yyg, At(yygl, State), At(yygh, State), -Nonterminal, target)) Damaged();
    return target;
  }
  int RuleLength(int Rule) const { return At(yyr, 2L * (Rule - 1)); }
  int RuleLeftSide(int Rule) const { return At(yyr, 2L * (Rule - 1) + 1); }
};

TCustomParser::TCustomParser(std::string Prefix, std::span<const TParserResource> Resources)
    : prefix_(std::move(Prefix)), resources_(Resources) {}

TCustomParser::Tables TCustomParser::LoadTables() const {
  Tables tables;
  tables.prefix = prefix_;
  auto load = [&](const char* Suffix) {
    const TParserResource* resource = FindParserResource(resources_, prefix_ + "_" + Suffix);
    if (resource == nullptr) {
      throw EDataSetQueryError("Parser table " + prefix_ + "_" + Suffix + " not found");
    }
    return std::span<const int16_t>(resource->Data, resource->Count);
  };
  tables.yya = load("YYA");
  tables.yyal = load("YYAL");
  tables.yyah = load("YYAH");
  tables.yyd = load("YYD");
  tables.yyg = load("YYG");
  tables.yygl = load("YYGL");
  tables.yygh = load("YYGH");
  tables.yyr = load("YYR");
  return tables;
}

int TCustomParser::ReadToken() {
  int token;
  do {
    token = lexer_->Scan();
    if (token < 0) token = kEndOfText;
  } while (token == kCommentToken || token == kBlankToken || token == kTabToken ||
           token == kNewlineToken);
  return token;
}

// With this empty body a reduction keeps the value yyparse set beforehand, that of the rule's
// first symbol.
void TCustomParser::yyaction(int /*rule*/) {}

const std::string& TCustomParser::RuleValue(int Index) const {
  if (Index < 1 || Index > ruleLength_) {
    throw EDataSetQueryError("Rule value " + std::to_string(Index) + " out of range");
  }
  // Values count from 1, left to right: with stackTop_ 7 and a rule of 3, Index 1 reads entry 5.
  // After the action ruleLength_ is 0, so any index throws.
  return valueStack_[static_cast<size_t>(stackTop_ - ruleLength_ + Index)];
}

int TCustomParser::yyparse() {
  if (lexer_ == nullptr) throw EDataSetQueryError("Parser has no scanner");
  const Tables tables = LoadTables();
  // The stacks grow with the nesting and keep their room for the parser's next text, so a parse
  // allocates and clears only what it uses. An entry is always written before it is read.
  std::vector<int>& states = states_;
  if (states.size() < kFirstStackEntries) {
    states.resize(kFirstStackEntries);
    valueStack_.resize(kFirstStackEntries);
  }
  errorMessage_.clear();
  errorCount_ = 0;
  stackTop_ = 0;
  yyval_.clear();
  int lookahead = -1;
  // Set to 3 by an error and lowered by one per shifted token; until it is 0 no new error is
  // counted or given a message.
  int recovering = 0;
  int state = 0;

  enum class Step { kPush, kDecide, kRecover } step = Step::kPush;
  auto syntax_error = [&] {
    if (recovering == 0) errorMessage_ = "syntax error";
    step = Step::kRecover;
  };
  for (;;) {
    switch (step) {
      case Step::kPush:
        if (++stackTop_ > kStackSize) {
          errorMessage_ = "yyparse stack overflow";
          return 1;
        }
        if (static_cast<size_t>(stackTop_) >= states.size()) {
          // Doubles from 64 to 1024 entries, then stops at 1049, enough for index 1048, the
          // highest that the check above lets through.
          const size_t entries = std::min(states.size() * 2, static_cast<size_t>(kStackSize) + 1);
          states.resize(entries);
          valueStack_.resize(entries);
        }
        states[stackTop_] = state;
        valueStack_[stackTop_] = yyval_;
        step = Step::kDecide;
        break;

      case Step::kDecide: {
        int action = tables.DefaultAction(state);
        // A state with a default action reduces without reading ahead, so the scanner stands no
        // further than needed when yyaction runs.
        if (action == 0) {
          if (lookahead < 0) {
            lookahead = ReadToken();
            if (lookahead == kIllegalToken) {
              syntax_error();
              break;
            }
          }
          if (!tables.Action(state, lookahead, action)) {
            syntax_error();
            break;
          }
          // A found entry of 0 accepts the text, a positive one is the state to shift to, and a
          // negative one is the rule to reduce.
          if (action == 0) return 0;
          if (action > 0) {
            yyval_ = lexer_->TokenValue();
            lookahead = -1;
            if (recovering > 0) --recovering;
            state = action;
            step = Step::kPush;
            break;
          }
        }
        const int rule = -action;
        ruleLength_ = tables.RuleLength(rule);
        if (ruleLength_ < 0 || ruleLength_ > stackTop_) tables.Damaged();
        yyval_ = ruleLength_ > 0 ? valueStack_[stackTop_ - ruleLength_ + 1] : std::string();
        flag_ = ActionFlag::kNone;
        yyaction(rule);
        // Popped only after yyaction, which still reads these entries through RuleValue; Goto then
        // starts from the state uncovered below them.
        stackTop_ -= ruleLength_;
        ruleLength_ = 0;
        state = tables.Goto(states[stackTop_], tables.RuleLeftSide(rule));
        switch (flag_) {
          case ActionFlag::kAccept:
            return 0;
          case ActionFlag::kAbort:
            return 1;
          case ActionFlag::kError:
            step = Step::kRecover;
            break;
          case ActionFlag::kNone:
            step = Step::kPush;
            break;
        }
        break;
      }

      case Step::kRecover:
        if (recovering == 0) ++errorCount_;
        // At 3 no token was shifted since the last recovery, so shifting the error symbol would
        // meet the same token again; that token is dropped instead. At the end of the text nothing
        // is left to drop, and the parse fails.
        if (recovering <= 2) {
          recovering = 3;
          // Pops states until one can shift the error symbol.
          int target = 0;
          while (stackTop_ > 0 &&
                 !(tables.Action(states[stackTop_], kErrorSymbol, target) && target > 0)) {
            --stackTop_;
          }
          if (stackTop_ == 0) return 1;
          state = target;
          step = Step::kPush;
        } else {
          if (lookahead == kEndOfText) return 1;
          lookahead = -1;
          step = Step::kDecide;
        }
        break;
    }
  }
}

std::string TCustomParser::ParseErrorText() const {
  if (lexer_ == nullptr) return FormatParseError(errorMessage_, 0, 0, std::string());
  // A token of length 3 that starts at column 5 leaves Column() at 9, and 9 - 3 - 1 = 5.
  return FormatParseError(errorMessage_, lexer_->LineNumber(),
                          lexer_->Column() - lexer_->TokenLength() - 1, lexer_->TokenText());
}

}  // namespace sqlquery
