#include "sqlquery/custom_parser.h"

#include "sqlquery/custom_lexer.h"
#include "sqlquery/query_errors.h"

namespace sqlquery {
namespace {

constexpr int kStackSize = 1048;

}  // namespace

std::string FormatParseError(const std::string& message, int line, int column,
                             const std::string& token) {
  return " " + message + " at line : " + std::to_string(line) +
         ", Column: " + std::to_string(column) + ", token: " + token;
}

// The eight tables of one grammar. Every index read from them is checked, so damaged tables end
// the parse with an error instead of reading outside them.
struct TCustomParser::Tables {
  std::span<const int16_t> yya, yyal, yyah, yyd, yyg, yygl, yygh, yyr;
  std::string prefix;

  [[noreturn]] void Damaged() const {
    throw EDataSetQueryError("Parser tables " + prefix + " are damaged");
  }
  int At(std::span<const int16_t> table, long index) const {
    if (index < 0 || static_cast<size_t>(index) >= table.size()) Damaged();
    return table[static_cast<size_t>(index)];
  }
  int DefaultAction(int state) const { return At(yyd, state); }

  // Searches the pairs [first, last] (1-based pair numbers) of `table` for `symbol`; returns
  // whether it was found and its value in `value`.
  bool Find(std::span<const int16_t> table, int first, int last, int symbol, int& value) const {
    for (int i = first; i <= last; ++i) {
      if (At(table, 2L * (i - 1)) == symbol) {
        value = At(table, 2L * (i - 1) + 1);
        return true;
      }
    }
    return false;
  }
  bool Action(int state, int symbol, int& action) const {
    return Find(yya, At(yyal, state), At(yyah, state), symbol, action);
  }
  int Goto(int state, int nonterminal) const {
    int target = 0;
    if (!Find(yyg, At(yygl, state), At(yygh, state), -nonterminal, target)) Damaged();
    return target;
  }
  int RuleLength(int rule) const { return At(yyr, 2L * (rule - 1)); }
  int RuleLeftSide(int rule) const { return At(yyr, 2L * (rule - 1) + 1); }
};

TCustomParser::TCustomParser(std::string prefix, std::span<const TParserResource> resources)
    : prefix_(std::move(prefix)), resources_(resources) {}

TCustomParser::Tables TCustomParser::LoadTables() const {
  Tables tables;
  tables.prefix = prefix_;
  auto load = [&](const char* suffix) {
    const TParserResource* resource = FindParserResource(resources_, prefix_ + "_" + suffix);
    if (resource == nullptr) {
      throw EDataSetQueryError("Parser table " + prefix_ + "_" + suffix + " not found");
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

void TCustomParser::yyaction(int /*rule*/) {}

const std::string& TCustomParser::RuleValue(int index) const {
  if (index < 1 || index > rule_length_) {
    throw EDataSetQueryError("Rule value " + std::to_string(index) + " out of range");
  }
  return value_stack_[static_cast<size_t>(stack_top_ - rule_length_ + index)];
}

int TCustomParser::yyparse() {
  if (lexer_ == nullptr) throw EDataSetQueryError("Parser has no scanner");
  const Tables tables = LoadTables();
  std::vector<int> states(kStackSize + 1);
  value_stack_.assign(kStackSize + 1, std::string());
  error_message_.clear();
  error_count_ = 0;
  stack_top_ = 0;
  yyval_.clear();
  int lookahead = -1;
  int recovering = 0;
  int state = 0;

  enum class Step { kPush, kDecide, kRecover } step = Step::kPush;
  auto syntax_error = [&] {
    if (recovering == 0) error_message_ = "syntax error";
    step = Step::kRecover;
  };
  for (;;) {
    switch (step) {
      case Step::kPush:
        if (++stack_top_ > kStackSize) {
          error_message_ = "yyparse stack overflow";
          return 1;
        }
        states[stack_top_] = state;
        value_stack_[stack_top_] = yyval_;
        step = Step::kDecide;
        break;

      case Step::kDecide: {
        int action = tables.DefaultAction(state);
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
        rule_length_ = tables.RuleLength(rule);
        if (rule_length_ < 0 || rule_length_ > stack_top_) tables.Damaged();
        yyval_ = rule_length_ > 0 ? value_stack_[stack_top_ - rule_length_ + 1] : std::string();
        flag_ = ActionFlag::kNone;
        yyaction(rule);
        stack_top_ -= rule_length_;
        rule_length_ = 0;
        state = tables.Goto(states[stack_top_], tables.RuleLeftSide(rule));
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
        if (recovering == 0) ++error_count_;
        if (recovering <= 2) {
          recovering = 3;
          // Pops states until one can shift the error symbol.
          int target = 0;
          while (stack_top_ > 0 &&
                 !(tables.Action(states[stack_top_], kErrorSymbol, target) && target > 0)) {
            --stack_top_;
          }
          if (stack_top_ == 0) return 1;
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
  if (lexer_ == nullptr) return FormatParseError(error_message_, 0, 0, std::string());
  return FormatParseError(error_message_, lexer_->LineNumber(),
                          lexer_->Column() - lexer_->TokenLength() - 1, lexer_->TokenText());
}

}  // namespace sqlquery
