// TDataCursor over the result of a remote SQL statement: the server cursor it mirrors and the
// field definitions of the result, both read from the statement's reply. The reply is untrusted:
// every count, width and slot is checked before anything is kept.
#include <algorithm>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/storage/engine_errors.h"

namespace tablestore {

namespace {

// The longest origin text a result field keeps.
constexpr size_t kMaxOriginText = 100;

}  // namespace

void TDataCursor::ReadRemoteOpenParams() {
  RequireClosed();
  TFrameReader& reply = database_.Session().ReplyParams();
  const int32_t handle = reply.ReadValue<int32_t>();
  const std::string name = reply.ReadString();
  const bool exclusive = reply.ReadValue<uint8_t>() != 0;
  const bool temporary = reply.ReadValue<uint8_t>() != 0;
  const bool liveResult = reply.ReadValue<uint8_t>() != 0;
  const bool sqlSource = reply.ReadValue<uint8_t>() != 0;
  remoteHandle_ = handle;
  SetTableName(name);
  exclusive_ = exclusive;
  temporary_ = temporary;
  liveResult_ = liveResult;
  sqlSource_ = sqlSource;
}

void TDataCursor::ReadRemoteFieldDefs() {
  RequireOpen();
  TFrameReader& reply = database_.Session().ReplyParams();
  const uint16_t count = reply.ReadValue<uint16_t>();
  if (count == 0 || count > kMaxCursorFields) RaiseBrokenReply();
  std::vector<TCursorField> fields(count);
  for (TCursorField& field : fields) {
    ReadExactParam(reply, field.Def.Bytes());
    if (!field.Def.Calculated()) {
      const size_t end = size_t(field.Def.Offset()) + field.Def.DataSize() + 1;
      if (end > static_cast<size_t>(GetPhysicalRecordSize())) RaiseBrokenReply();
      continue;
    }
    // The tree's length comes from the server: no room is made for more than the reply holds.
    const int32_t length = reply.ReadValue<int32_t>();
    if (length < 0 || length > reply.Remaining()) RaiseBrokenReply();
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    ReadExactParam(reply, bytes);
    TExpToken* tree = nullptr;
    const int32_t read =
        ExpressionFromBuffer(bytes.data(), length, tree, STORE_UNCOMPRESS);
    field.Expression.Reset(tree);
    if (read != length || tree == nullptr) RaiseBrokenReply();
  }
  // The computed fields take their places after this cursor's record, as on the server.
  SetFieldDefinitions(std::move(fields));
}

void TDataCursor::SetFieldOrigins() {
  RequireOpen();
  const std::string database = IsRemote() || database_.Session().IsServerClientSession()
                                   ? database_.GetDatabaseName()
                                   : database_.GetDirectory();
  for (TCursorField& field : fields_) {
    FieldDescriptor& def = field.Def;
    def.SetOriginText((tableName_ + "." + def.Name()).substr(0, kMaxOriginText));
    def.SetOriginFieldNumber(def.FieldNumber());
    def.SetOriginDatabase(database);
  }
}

void TDataCursor::RefreshRemoteResult() {
  RequireOpen();
  FreeAllBlobs(true, true);
  filters_.clear();
  UpdateFilteredFlag();
  // The rows changed on the server: nothing read before is served again.
  blockCached_ = false;
  blockCache_.Reset();
  lastRequestCode_ = 0;
  ReadRemoteState();
}

}  // namespace tablestore
