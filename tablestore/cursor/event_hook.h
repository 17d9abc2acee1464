// The callbacks of sessions and databases: each is the object it works for (its owner) and a
// procedure that receives that owner first.
//
// Keeping the owner apart from the procedure lets the database server point every callback of a
// session at the connection thread that serves it now (RebindEventHandlers) without rebuilding
// the procedures.
#pragma once

#include <utility>

#include "platform/rtl/classes.h"

namespace tablestore {

// A plain value; an unset hook has no procedure.
template <typename TProcedure>
struct TEventHook {
  TObject* Owner = nullptr;
  TProcedure Procedure;

  bool Assigned() const { return static_cast<bool>(Procedure); }
  void Set(TObject* NewOwner, TProcedure NewProcedure) {
    Owner = NewOwner;
    Procedure = std::move(NewProcedure);
  }
  // Points a set hook at another owner; an unset one stays unset.
  void Rebind(TObject* NewOwner) {
    if (Assigned()) Owner = NewOwner;
  }
};

}  // namespace tablestore
