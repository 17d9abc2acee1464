// Named parser tables of the query engine's grammars.
//
// Each grammar is turned into eight tables of 16-bit integers at build time (tools/yacc_tables.cpp
// writes them from bison's description of the automaton). A parser finds its tables by name, the
// grammar's prefix followed by a suffix (YYA, YYAL, YYAH, YYD, YYG, YYGL, YYGH, YYR), comparing the
// names without regard to case. The tables are constant data of the program; nothing writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sqlquery {

// One named table.
struct TParserResource {
  const char* Name;
  const int16_t* Data;
  size_t Count;
};

// The table called `name` (case ignored) among `resources`; nullptr when there is none.
const TParserResource* FindParserResource(std::span<const TParserResource> Resources,
                                          const std::string& Name);

}  // namespace sqlquery
