// The dataset framework's shared vocabulary: field types with the ordinals that messages
// print, dataset states, record-fetch modes and results, bookmark flags, data events and the
// option sets of fields, indexes, filters and searches.
//
// Everything here is a plain value type; nothing is thread-safe beyond that.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

// A set of enumeration values (the enumerators must be below 32), as the platform's Pascal sets.
template <class E>
class TSetOf {
 public:
  constexpr TSetOf() = default;
  constexpr TSetOf(std::initializer_list<E> Items) {
    for (E e : Items) bits_ |= Bit(e);
  }
  constexpr bool Contains(E Value) const { return (bits_ & Bit(Value)) != 0; }
  constexpr TSetOf& Include(E Value) {
    bits_ |= Bit(Value);
    return *this;
  }
  constexpr TSetOf& Exclude(E Value) {
    bits_ &= ~Bit(Value);
    return *this;
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint32_t Bits() const { return bits_; }
  static constexpr TSetOf FromBits(uint32_t Mask) {
    TSetOf s;
    s.bits_ = Mask;
    return s;
  }
  constexpr TSetOf operator|(TSetOf Other) const { return FromBits(bits_ | Other.bits_); }
  constexpr TSetOf operator&(TSetOf Other) const { return FromBits(bits_ & Other.bits_); }
  constexpr TSetOf operator-(TSetOf Other) const { return FromBits(bits_ & ~Other.bits_); }
  constexpr bool operator==(const TSetOf& Other) const = default;

 private:
  static constexpr uint32_t Bit(E Value) { return uint32_t{1} << static_cast<uint32_t>(Value); }
  uint32_t bits_ = 0;
};

// The platform's field types; the ordinals are fixed (messages print them, streams store them).
enum TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
};
constexpr int kFieldTypeCount = 36;

// The type's name as the platform spells it ("String", "SmallInt", ...).
const char* FieldTypeName(TFieldType Type);

// True for the BLOB family (Blob, Memo, Graphic, FmtMemo, the OLE kinds, TypedBinary, OraBlob,
// OraClob): values that travel through BLOB streams instead of record buffers.
bool IsBlobType(TFieldType Type);

// The families of field types that datasets and the engines over them treat alike.
// Fixed-size texts (String, FixedChar, WideString, Guid): text of at most the field's Size.
bool IsTextType(TFieldType Type);
// Texts kept as BLOBs (Memo, FmtMemo).
bool IsMemoType(TFieldType Type);
// Whole numbers (SmallInt, Integer, Word, AutoInc, LargeInt).
bool IsIntegerType(TFieldType Type);
// Values read as a floating-point number: Float, Currency, BCD, and Date, Time and DateTime
// (day counts).
bool IsFloatValueType(TFieldType Type);
// False for the kinds whose value no record holds (Unknown, Cursor, Reference, DataSet,
// Variant, Interface, IDispatch) and for ordinals past the last type.
bool IsStorableType(TFieldType Type);

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };

// What a record buffer holds: a fetched record, the place before the first or after the last
// record (a new record being appended carries bfEOF), or a record being inserted.
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

enum TUpdateStatus : uint8_t { usUnmodified, usModified, usInserted, usDeleted };

// The answer of an OnEditError, OnPostError or OnDeleteError handler.
enum TDataAction : uint8_t { daFail, daAbort, daRetry };

enum TResyncModeItem : uint8_t { rmExact, rmCenter };
using TResyncMode = TSetOf<TResyncModeItem>;

enum TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSetOf<TLocateOption>;

enum TFilterOption : uint8_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSetOf<TFilterOption>;

enum TFieldAttribute : uint8_t { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = TSetOf<TFieldAttribute>;

enum TIndexOption : uint8_t {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained,
};
using TIndexOptions = TSetOf<TIndexOption>;

enum TProviderFlag : uint8_t { pfInUpdate, pfInWhere, pfInKey, pfHidden };
using TProviderFlags = TSetOf<TProviderFlag>;

enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

// The notifications a dataset sends to its data sources and their links. Info carries the
// changed field (deFieldChange), the scroll distance (deDataSetScroll) or nothing.
enum TDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
};

// A record buffer: a block the descendant dataset allocates and lays out.
using TRecordBuffer = uint8_t*;

// The bytes of a bookmark as the descendant dataset hands them out (nil: no bookmark).
using TBookmarkPtr = const uint8_t*;

// A bookmark held by a client. Empty means "no bookmark"; it converts to the pointer form the
// dataset's virtual operations take (nil when empty).
struct TBookmark {
  std::vector<uint8_t> Bytes;

  bool Empty() const { return Bytes.empty(); }
  operator TBookmarkPtr() const { return Bytes.empty() ? nullptr : Bytes.data(); }
};
