#include "sqlquery/xq_parser.h"

namespace sqlquery {

TxqParser::TxqParser(TxqParseActions* actions)
    : TCustomParser("xqyacc", xqyaccResources()), actions_(actions) {}

void TxqParser::yyaction(int rule) {
  if (actions_ != nullptr) actions_->Reduce(*this, static_cast<TxqRule>(rule));
}

}  // namespace sqlquery
