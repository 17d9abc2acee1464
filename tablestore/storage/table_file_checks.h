// The header and definition checks of a table's data and BLOB files, and what the three files'
// checks share: the report that passes each fault to the cursor's log as one line, and the test
// of a unit number against a file's unit count. The index file's checks live with its
// definitions (index_definitions.h).
//
// Each file has two checks. The structure check is quick and stops at the first fault with an
// engine error code; the table runs it when a cursor first opens the table. The verify-and-
// repair check walks every check, reports each fault, and, unless only verifying, corrects what
// it can in the header and the definitions it is given and tells how long the file must be;
// the file object then writes the results to disk.
//
// The functions work on the values they are given and keep no state; each call belongs to one
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tablestore {

class BlobFileHeader;
class DataFileHeader;
class FieldDescriptor;
class IDataCursor;

// Collects the faults of one verify-and-repair run and logs each as one line.
class TCheckReport {
 public:
  // Cursor may be nil: the lines then go nowhere.
  TCheckReport(IDataCursor* Cursor, bool VerifyOnly) : cursor_(Cursor), verifyOnly_(VerifyOnly) {}

  bool VerifyOnly() const { return verifyOnly_; }
  // Logs Verified when only verifying, else Repaired; the run is no longer sound.
  void Fault(const std::string& Verified, const std::string& Repaired);
  // True while no fault was reported.
  bool Sound() const { return sound_; }

 private:
  IDataCursor* cursor_;
  bool verifyOnly_;
  bool sound_ = true;
};

// A unit number a header or a chain may hold: 0 always; 1 to NextUnit - 1 once the file has
// units.
bool IsValidUnitNumber(int32_t Number, int32_t NextUnit);

// The offset of the first record of a data file with the field count.
int64_t DataFirstRecordOffset(int32_t FieldCount);

// ---- Data file ---------------------------------------------------------------------------------

// The quick check of the data file's header and field descriptors (Fields holds the header's
// field count, position 1 first). Each descriptor's data size and scale are recomputed from its
// type first. Returns 0, 15878 for a locale the operating system does not support, or 8961 for
// the first other fault.
uint16_t CheckDataStructure(DataFileHeader& Header, std::vector<FieldDescriptor>& Fields,
                            int64_t FileLength);

// Walks every check of the data file's header and descriptors and reports each fault. Unless
// only verifying, corrects Header and Fields (and always resets the deleted-record chain, sets
// version 6 and the header-changed flag) and sets CutTo to the length the file must be cut to,
// or -1. Returns true when no fault was found.
bool VerifyDataDefinitions(DataFileHeader& Header, std::vector<FieldDescriptor>& Fields,
                           int64_t FileLength, TCheckReport& Report, int64_t& CutTo);

// ---- BLOB file ---------------------------------------------------------------------------------

// The BLOB file's blocks start here.
constexpr int64_t kBlobFirstBlockOffset = 512;

// The quick check: the free-block chain's head is a valid block number. 0 or 8961.
uint16_t CheckBlobStructure(const BlobFileHeader& Header);

// Walks the BLOB file's checks (block alignment and count, skipped when BlockSize is not a
// possible block size; the free-block head) and reports each fault; unless only verifying,
// corrects Header (version 6, header-changed flag) and sets CutTo as for the data file.
bool VerifyBlobHeader(BlobFileHeader& Header, int32_t BlockSize, int64_t FileLength,
                      TCheckReport& Report, int64_t& CutTo);

// The block sizes a BLOB file can have: more than its 18-byte block header, at most 65535.
bool IsPossibleBlockSize(int32_t BlockSize);

}  // namespace tablestore
