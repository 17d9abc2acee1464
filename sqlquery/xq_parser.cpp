/*
 * Forwards each grammar reduction to the actions object, or does nothing when none is set.
 */
#include "sqlquery/xq_parser.h"

namespace sqlquery {

TxqParser::TxqParser(TxqParseActions* Actions)
    : TCustomParser("xqyacc", xqyaccResources()), actions_(Actions) {}

void TxqParser::yyaction(int Rule) {
  if (actions_ != nullptr) actions_->Reduce(*this, static_cast<TxqRule>(Rule));
}

}  // namespace sqlquery
