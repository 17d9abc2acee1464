// Exceptions of the query engine over datasets.
//
// EDataSetQueryError is raised for every failure of the engine outside the expression nodes;
// EExpression is raised by the expression nodes themselves. Both carry a message only.
#pragma once

#include "platform/rtl/exceptions.h"

namespace sqlquery {

RTL_DECLARE_EXCEPTION(EDataSetQueryError, Exception)
RTL_DECLARE_EXCEPTION(EExpression, Exception)

}  // namespace sqlquery
