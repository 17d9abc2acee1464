// Build-time converter from bison's XML description of an LALR(1) automaton to the parser tables
// that TCustomParser runs, written as C++ source.
//
// usage: yacc_tables <automaton.xml> <table-prefix> <rule-enum> <rule-prefix> <out.cpp> <out.h>
//
// The tables (all 16-bit, indexes from 1 where a table indexes another):
//   <prefix>_YYA   pairs (terminal code, action): > 0 shift to that state, < 0 reduce by the rule
//                  -action, 0 accept
//   <prefix>_YYAL, <prefix>_YYAH   per state: first and last index of its pairs in YYA
//   <prefix>_YYD   per state: 0 when the state needs a lookahead, else -rule (its only action)
//   <prefix>_YYG   pairs (-nonterminal, next state)
//   <prefix>_YYGL, <prefix>_YYGH   per state: first and last index of its pairs in YYG
//   <prefix>_YYR   per rule from 1: (number of symbols on the right, left-hand nonterminal)
// Terminal codes are the grammar's token numbers (end of text 0, error 256). Nonterminals are
// numbered from 1 in the grammar's order. Rules keep bison's numbers (the start rule, 0, is never
// reduced: shifting the end of text accepts).
//
// The header names every rule by what it says, not by where it stands:
// <rule-prefix>_<left side>__<right side>, each symbol of the right side in lower case, a quoted
// punctuation token by its word ("(" lparen, "<>" neq, ...) and an empty side as "empty"; for
// example xq_condition__condition_in_operator_subquery_test. Inserting, removing or moving an
// alternative leaves every other name and its meaning as it was; changing an alternative's right
// side removes its old name, so the actions that used it no longer compile. Two alternatives of
// one rule that would get the same name fail the conversion.
//
// The grammar must be built with lr.default-reduction=consistent, so that a state reduces without
// a lookahead only when reducing is all it can do; the converter refuses anything else rather than
// produce tables that accept a different language.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Rule {
  std::string lhs;
  std::vector<std::string> rhs;
};

struct Action {
  int symbol;
  int action;
};

struct State {
  std::vector<Action> actions;
  std::vector<Action> gotos;
  int default_rule = 0;  // rule of a "$default" reduction, 0 when none
};

struct Grammar {
  std::vector<Rule> rules;  // indexed by bison's rule number
  std::map<std::string, int> terminal_code;
  std::map<std::string, int> nonterminal_number;
  std::vector<State> states;
};

[[noreturn]] void Fail(const std::string& Message) {
  throw std::runtime_error(Message);
}

std::string Unescape(const std::string& Text) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  std::string out;
  for (size_t i = 0; i < Text.size();) {
    bool replaced = false;
    if (Text[i] == '&') {
      for (const auto& [entity, ch] : kEntities) {
        std::string e(entity);
        if (Text.compare(i, e.size(), e) == 0) {
          out += ch;
          i += e.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += Text[i++];
  }
  return out;
}

std::string Attribute(const std::string& Line, const std::string& Name) {
  std::string key = " " + Name + "=\"";
  size_t start = Line.find(key);
  if (start == std::string::npos) Fail("attribute " + Name + " missing in: " + Line);
  start += key.size();
  size_t end = Line.find('"', start);
  if (end == std::string::npos) Fail("unterminated attribute in: " + Line);
  return Unescape(Line.substr(start, end - start));
}

int ToInt(const std::string& Text) {
  size_t used = 0;
  long value = std::stol(Text, &used);
  if (used != Text.size()) Fail("not a number: " + Text);
  return static_cast<int>(value);
}

std::string ElementText(const std::string& Line, const std::string& Tag) {
  std::string open = "<" + Tag + ">";
  std::string close = "</" + Tag + ">";
  size_t start = Line.find(open);
  size_t end = Line.find(close);
  if (start == std::string::npos || end == std::string::npos) Fail("bad element: " + Line);
  start += open.size();
  return Unescape(Line.substr(start, end - start));
}

bool Contains(const std::string& Line, const char* Text) {
  return Line.find(Text) != std::string::npos;
}

// Reads the parts of the report that the tables need: rules, symbols and, per state, its
// transitions and enabled reductions.
Grammar ReadReport(std::istream& In) {
  Grammar g;
  enum class Section { kNone, kRules, kAutomaton } section = Section::kNone;
  int first_nonterminal = -1;
  std::string line;
  while (std::getline(In, line)) {
    if (Contains(line, "<rules>")) section = Section::kRules;
    if (Contains(line, "</rules>")) section = Section::kNone;
    if (Contains(line, "<automaton>")) section = Section::kAutomaton;
    if (section == Section::kRules) {
      if (Contains(line, "<rule ")) {
        size_t number = static_cast<size_t>(ToInt(Attribute(line, "number")));
        if (number != g.rules.size()) Fail("rules out of order");
        g.rules.emplace_back();
      } else if (Contains(line, "<lhs>")) {
        g.rules.back().lhs = ElementText(line, "lhs");
      } else if (Contains(line, "<symbol>")) {
        g.rules.back().rhs.push_back(ElementText(line, "symbol"));
      }
    } else if (Contains(line, "<terminal ")) {
      g.terminal_code[Attribute(line, "name")] = ToInt(Attribute(line, "token-number"));
    } else if (Contains(line, "<nonterminal ")) {
      int symbol = ToInt(Attribute(line, "symbol-number"));
      if (first_nonterminal < 0) first_nonterminal = symbol;
      g.nonterminal_number[Attribute(line, "name")] = symbol - first_nonterminal;
    } else if (section == Section::kAutomaton) {
      if (Contains(line, "<state ")) {
        size_t number = static_cast<size_t>(ToInt(Attribute(line, "number")));
        if (number != g.states.size()) Fail("states out of order");
        g.states.emplace_back();
      } else if (Contains(line, "<transition ")) {
        std::string symbol = Attribute(line, "symbol");
        int target = ToInt(Attribute(line, "state"));
        State& state = g.states.back();
        if (Attribute(line, "type") == "goto") {
          auto it = g.nonterminal_number.find(symbol);
          if (it == g.nonterminal_number.end()) Fail("unknown nonterminal " + symbol);
          state.gotos.push_back({-it->second, target});
        } else {
          auto it = g.terminal_code.find(symbol);
          if (it == g.terminal_code.end()) Fail("unknown terminal " + symbol);
          // Shifting the end of text completes the start rule: that is acceptance.
          state.actions.push_back({it->second, it->second == 0 ? 0 : target});
        }
      } else if (Contains(line, "<reduction ") && Attribute(line, "enabled") == "true") {
        std::string rule = Attribute(line, "rule");
        if (rule == "accept") continue;  // the state after the end of text; never entered
        std::string symbol = Attribute(line, "symbol");
        State& state = g.states.back();
        if (symbol == "$default") {
          state.default_rule = ToInt(rule);
        } else {
          auto it = g.terminal_code.find(symbol);
          if (it == g.terminal_code.end()) Fail("unknown terminal " + symbol);
          state.actions.push_back({it->second, -ToInt(rule)});
        }
      }
    }
  }
  if (g.rules.size() < 2 || g.states.empty()) Fail("no grammar in the report");
  for (size_t s = 0; s < g.states.size(); ++s) {
    const State& state = g.states[s];
    if (state.default_rule != 0 && !state.actions.empty()) {
      Fail("state " + std::to_string(s) +
           " reduces by default but needs a lookahead; use lr.default-reduction=consistent");
    }
  }
  return g;
}

void CheckFits(long Value) {
  if (Value < std::numeric_limits<int16_t>::min() || Value > std::numeric_limits<int16_t>::max()) {
    Fail("table value " + std::to_string(Value) + " does not fit in 16 bits");
  }
}

class TableWriter {
 public:
  explicit TableWriter(std::string Prefix) : prefix_(std::move(Prefix)) {}

  void Add(const std::string& Suffix, const std::vector<int>& Values) {
    for (int v : Values) CheckFits(v);
    tables_.push_back({Suffix, Values});
  }

  void WriteSource(std::ostream& Out, const std::string& Header) const {
    Out << "// Generated by yacc_tables; do not edit.\n";
    Out << "#include \"" << Header << "\"\n\nnamespace sqlquery {\nnamespace {\n\n";
    for (const auto& [suffix, values] : tables_) {
      Out << "const int16_t k" << suffix << "[] = {";
      for (size_t i = 0; i < values.size(); ++i) {
        Out << (i % 16 == 0 ? "\n    " : " ") << values[i] << ",";
      }
      Out << "\n};\n\n";
    }
    Out << "const TParserResource kResources[] = {\n";
    for (const auto& [suffix, values] : tables_) {
      Out << "    {\"" << prefix_ << "_" << suffix << "\", k" << suffix << ", " << values.size()
          << "},\n";
    }
    Out << "};\n\n}  // namespace\n\n";
    Out << "std::span<const TParserResource> " << prefix_ << "Resources() { return kResources; }\n";
    Out << "\n}  // namespace sqlquery\n";
  }

 private:
  std::string prefix_;
  std::vector<std::pair<std::string, std::vector<int>>> tables_;
};

// Appends one state's pairs to `pairs` and its first and last index (from 1) to `low`, `high`.
void AddPairs(std::vector<Action> List, std::vector<int>& Pairs, std::vector<int>& Low,
              std::vector<int>& High) {
  std::sort(List.begin(), List.end(),
            [](const Action& A, const Action& B) { return A.symbol < B.symbol; });
  int first = static_cast<int>(Pairs.size() / 2) + 1;
  for (const Action& a : List) {
    Pairs.push_back(a.symbol);
    Pairs.push_back(a.action);
  }
  Low.push_back(first);
  High.push_back(first + static_cast<int>(List.size()) - 1);
}

// The word a symbol of a right side contributes to its rule's name.
std::string SymbolWord(const std::string& Symbol) {
  static const std::map<std::string, std::string> kPunctuation = {
      {",", "comma"},  {"(", "lparen"},    {")", "rparen"}, {"[", "lbracket"}, {"]", "rbracket"},
      {".", "period"}, {";", "semicolon"}, {":", "colon"},  {"=", "eq"},       {"<>", "neq"},
      {">", "gt"},     {"<", "lt"},        {">=", "ge"},    {"<=", "le"},      {"+", "plus"},
      {"-", "minus"},  {"/", "slash"},     {"*", "star"},   {"^", "caret"}};
  if (Symbol.size() >= 2 && (Symbol.front() == '"' || Symbol.front() == '\'') &&
      Symbol.back() == Symbol.front()) {
    auto it = kPunctuation.find(Symbol.substr(1, Symbol.size() - 2));
    if (it == kPunctuation.end()) Fail("no word for the token " + Symbol);
    return it->second;
  }
  std::string word;
  for (char c : Symbol) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
      Fail("no word for the symbol " + Symbol);
    }
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return word;
}

// The name of `Alternative` in the rule enumeration: see the head of this file.
std::string RuleName(const Rule& Alternative, const std::string& RulePrefix) {
  std::string name = RulePrefix + "_" + Alternative.lhs + "_";
  if (Alternative.rhs.empty()) name += "_empty";
  for (const std::string& symbol : Alternative.rhs) name += "_" + SymbolWord(symbol);
  return name;
}

std::string RuleText(const Rule& Rule) {
  std::string text = Rule.lhs + ":";
  if (Rule.rhs.empty()) text += " %empty";
  for (const std::string& symbol : Rule.rhs) text += " " + symbol;
  return text;
}

void WriteHeader(std::ostream& Out, const Grammar& G, const std::string& Prefix,
                 const std::string& RuleEnum, const std::string& RulePrefix) {
  Out << "// Generated by yacc_tables; do not edit.\n#pragma once\n\n";
  Out << "#include <span>\n\n#include \"sqlquery/parser_resources.h\"\n\n";
  Out << "namespace sqlquery {\n\n";
  Out << "// The eight named tables of the grammar.\n";
  Out << "std::span<const TParserResource> " << Prefix << "Resources();\n\n";
  Out << "// Reduction numbers of the grammar, as the parse actions receive them, each named by\n";
  Out << "// its left side and its right side (the numbers follow the grammar file and change\n";
  Out << "// with it; compare rules by name only).\n";
  Out << "enum " << RuleEnum << " : int {\n";
  std::map<std::string, size_t> named;
  for (size_t r = 1; r < G.rules.size(); ++r) {
    const Rule& rule = G.rules[r];
    const std::string name = RuleName(rule, RulePrefix);
    auto [it, added] = named.emplace(name, r);
    if (!added) {
      Fail("rules " + std::to_string(it->second) + " and " + std::to_string(r) +
           " would both be named " + name);
    }
    Out << "  " << name << " = " << r << ",  // " << RuleText(rule) << "\n";
  }
  Out << "};\n\n";
  Out << "inline constexpr int " << Prefix << "RuleCount = " << G.rules.size() - 1 << ";\n\n";
  Out << "}  // namespace sqlquery\n";
}

void Run(char** argv) {
  std::ifstream in(argv[1]);
  if (!in) Fail(std::string("cannot read ") + argv[1]);
  const std::string prefix = argv[2];
  Grammar g = ReadReport(in);

  std::vector<int> yya, yyal, yyah, yyd, yyg, yygl, yygh, yyr;
  for (const State& state : g.states) {
    AddPairs(state.actions, yya, yyal, yyah);
    AddPairs(state.gotos, yyg, yygl, yygh);
    yyd.push_back(-state.default_rule);
  }
  for (size_t r = 1; r < g.rules.size(); ++r) {
    yyr.push_back(static_cast<int>(g.rules[r].rhs.size()));
    yyr.push_back(g.nonterminal_number.at(g.rules[r].lhs));
  }

  TableWriter writer(prefix);
  writer.Add("YYA", yya);
  writer.Add("YYAL", yyal);
  writer.Add("YYAH", yyah);
  writer.Add("YYD", yyd);
  writer.Add("YYG", yyg);
  writer.Add("YYGL", yygl);
  writer.Add("YYGH", yygh);
  writer.Add("YYR", yyr);

  std::ofstream source(argv[5]);
  std::ofstream header(argv[6]);
  if (!source || !header) Fail("cannot write the outputs");
  std::string header_name = std::string("sqlquery/") + prefix + "_tables.h";
  writer.WriteSource(source, header_name);
  WriteHeader(header, g, prefix, argv[3], argv[4]);
  std::cout << prefix << ": " << yya.size() / 2 << " action pairs, " << g.states.size()
            << " states, " << yyg.size() / 2 << " goto pairs, " << g.rules.size() - 1 << " rules\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::cerr << "usage: yacc_tables <automaton.xml> <table-prefix> <rule-enum> <rule-prefix> "
                 "<out.cpp> <out.h>\n";
    return 2;
  }
  try {
    Run(argv);
  } catch (const std::exception& e) {
    std::cerr << "yacc_tables: " << e.what() << "\n";
    std::remove(argv[5]);
    std::remove(argv[6]);
    return 1;
  }
  return 0;
}
