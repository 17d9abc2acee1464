// The table store's operating-system layer on Linux.
//
// Every call the table store makes to the operating system for files, byte-range locks,
// synchronisation, directories, system information and locale-aware text goes through these free
// functions, so that the layers above see one small set of operations with simple results: a
// handle, a count or -1, a Boolean, or a small status number. No function here raises; after a
// failure the caller asks OsErrorToEngineError (or OsGetLastError) on the same thread.
//
// Names are the system's: Windows-1252 text with "\" or "/" between the parts. They are turned
// into UTF-8 with "/" at the system-call edge, and an existing file or directory is found by its
// name ignoring case (a new one takes the name as given). Paths this layer hands back use "\".
//
// Files behave as the table store expects of its original platform:
// - share modes: a handle opened exclusively (and every created handle) refuses any other open of
//   the file, in this process or another; shared handles refuse exclusive opens (flock);
// - a file open anywhere cannot be deleted or renamed, and renaming never replaces a file;
// - read-only means "no write permission bits", and this layer refuses to open such a file for
//   writing, to create over it or to delete it even for root;
// - byte-range locks are open-file-description locks (never classic POSIX locks, which any close
//   would drop) behind a process-wide table of held regions, so that a second handle of the same
//   process is refused like another process, and a handle cannot lock a range overlapping one it
//   already holds. An unlock must name exactly a range the handle locked. A handle opened
//   read-only takes shared OS locks (the only kind Linux grants it): other processes' read-only
//   handles are then not kept out, while every handle of this process still is;
// - the hidden, temporary and sequential-scan hints have no effect;
// - no call leaves the process fewer than two free descriptors: one that would is refused with
//   EMFILE (ENFILE when the whole system is out of them), taking none, so that what runs out
//   after the table store (the program's report of the error, a sanitizer's checks) still can
//   have one. A delete or a rename that cannot check for lack of descriptors whether another
//   handle holds the file is refused so too, rather than made unchecked.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "platform/rtl/currency.h"

class TEvent;
class TStrings;

namespace tablestore {

// Path delimiter texts of the system.
inline const std::string PathDelimiter = "\\";
inline const std::string AltPathDelimiter = "/";
inline const std::string DriveDelimiter = ":";
inline const std::string ExtensionDelimiter = ".";

// ---- Synchronisation ------------------------------------------------------------------------

// A re-entrant critical section record, allocated by this layer. Its owner allocates and
// initialises it, enters and leaves it, and deletes and frees it when done.
struct TOsCriticalSection;

TOsCriticalSection* OsAllocCriticalSection();
void OsInitCriticalSection(TOsCriticalSection* Section);
void OsEnterCriticalSection(TOsCriticalSection* Section);
void OsLeaveCriticalSection(TOsCriticalSection* Section);
void OsDeleteCriticalSection(TOsCriticalSection* Section);
// Frees the record (nothing for nil) and sets the variable to nil; delete it first.
void OsFreeCriticalSection(TOsCriticalSection*& Section);

// An unnamed, manual-reset event; 0 (nil) when there is none.
using TOsEventHandle = TEvent*;

// Results of OsWaitForEvent.
constexpr int kOsWaitAbandoned = 0;
constexpr int kOsWaitSignalled = 1;
constexpr int kOsWaitTimedOut = 2;
constexpr int kOsWaitFailed = 3;
// A time-out that never ends.
constexpr uint32_t kOsWaitInfinite = 0xFFFFFFFF;

// A new event, not signalled.
TOsEventHandle OsCreateEvent();
bool OsSetEvent(TOsEventHandle Event);
bool OsResetEvent(TOsEventHandle Event);
// kOsWaitSignalled, kOsWaitTimedOut, or kOsWaitFailed (also for a nil handle).
int OsWaitForEvent(TOsEventHandle Event, uint32_t TimeoutMs);
// Closes the event (nothing for nil) and sets the variable to nil.
void OsCloseEvent(TOsEventHandle& Event);

// ---- Files ----------------------------------------------------------------------------------

// The descriptors no call of this layer takes from the process: one that would leave it fewer
// free is refused (EMFILE).
constexpr int kOsSpareDescriptors = 2;

// A file handle of this layer; -1 stands for a failed open or create.
using TOsFileHandle = int32_t;
constexpr TOsFileHandle kOsInvalidFileHandle = -1;

// Origins of OsSeekFile.
constexpr int kOsSeekFromStart = 0;
constexpr int kOsSeekFromCurrent = 1;
constexpr int kOsSeekFromEnd = 2;

// Opens an existing file, for reading only or for reading and writing, exclusively or shared.
// Every open and create holds the file under its name: one that met the file while another
// process removed or renamed it opens the name again (and so finds no file, or the one that took
// the name), or is refused (EWOULDBLOCK) while the removal or rename is under way, rather than
// going on with a file that nobody finds under the name.
TOsFileHandle OsOpenFile(const std::string& Name, bool ReadOnly, bool Exclusive, bool Temporary,
                         bool Hidden);
// Creates the file, or empties an existing one, for reading and writing, held exclusively.
TOsFileHandle OsCreateFile(const std::string& Name, bool Temporary, bool Hidden);
// Creates the file only when no file of the name exists (found ignoring case), held exclusively
// like OsCreateFile; -1 with EEXIST when one does. A file it made but could not hold is removed
// again, unless another opener got hold of it first.
TOsFileHandle OsCreateNewFile(const std::string& Name, bool Temporary, bool Hidden);
// As OsOpenFile and OsCreateFile, for a file that someone else names and that must lie inside the
// directory Folder (which may itself be a symbolic link): Name is Folder's path followed by the
// file's path inside it. The parts below Folder are opened one by one from the opened Folder,
// and a part that is a symbolic link, the file itself included, is refused (ELOOP) rather than
// followed, even one put in place of a checked entry a moment before; so is a name outside
// Folder or with a ".." part, and an entry that is no regular file (EACCES). The handle then
// stays the file that was checked.
TOsFileHandle OsOpenFileBeneath(const std::string& Folder, const std::string& Name, bool ReadOnly,
                                bool Exclusive);
// With New the file is made only when none of the name is there (EEXIST otherwise).
TOsFileHandle OsCreateFileBeneath(const std::string& Folder, const std::string& Name,
                                  bool New = false);
bool OsCloseFile(TOsFileHandle Handle);
// Bytes read (fewer only at the end of the file, 0 there), or -1 when the read fails.
int32_t OsReadFile(TOsFileHandle Handle, void* Buffer, int32_t Count);
// Reads at Offset without moving the position: bytes read (fewer only at the end of the file),
// or -1 when the read fails. Counted as a read by the fault plan.
int32_t OsReadFileAt(TOsFileHandle Handle, int64_t Offset, void* Buffer, int32_t Count);
// Bytes written, or -1 when the write fails (a handle opened read-only is refused).
int32_t OsWriteFile(TOsFileHandle Handle, const void* Buffer, int32_t Count);
// Writes at Offset without moving the position (no seek call): as OsWriteFile otherwise, and
// counted as one write by the fault plan. The bytes reach the system in pieces that end at each
// multiple of its memory page, so that a later small change of bytes written here costs its sync
// at most its own page; the pieces of a page the handle writes often between two flushes of the
// file are stored through a map of it, without a system call (see os_files.cpp).
int32_t OsWriteFileAt(TOsFileHandle Handle, int64_t Offset, const void* Buffer, int32_t Count);
// The new position, or -1 when the system refuses the move.
int64_t OsSeekFile(TOsFileHandle Handle, int64_t Offset, int Origin);
// The file's length, the position kept; -1 when the system cannot tell.
int64_t OsFileLength(TOsFileHandle Handle);
// Cuts or extends the file at the current position. Refused (EBUSY) while another handle, of
// this process or another, has the file open.
bool OsSetEndOfFile(TOsFileHandle Handle);
// Writes the file's buffers through to the disk.
bool OsFlushFile(TOsFileHandle Handle);
// Has the system start writing the file's changed bytes in [Offset, Offset + Count) to the disk
// and returns without waiting for them: a later OsFlushFile then has less left to wait for. It
// makes nothing durable (the power-cut recording does not count it); false when the system
// refuses, which changes nothing.
bool OsStartFileWrites(TOsFileHandle Handle, int64_t Offset, int64_t Count);
// Locks / unlocks a byte range without waiting; false when the range is held by another handle
// or process, overlaps a range this handle holds, or (unlock) is not a range the handle locked.
// The offset must not be negative and the length at least 1.
bool OsLockFile(TOsFileHandle Handle, int64_t Offset, int64_t Length);
bool OsUnlockFile(TOsFileHandle Handle, int64_t Offset, int64_t Length);
// A byte range of a file.
struct TOsRange {
  int64_t Offset;
  int64_t Length;
};
// Whether Offset and Length name bytes of a file: at least one, none past the largest offset.
inline bool OsIsByteRange(int64_t Offset, int64_t Length) {
  return Offset >= 0 && Length >= 1 && Offset <= std::numeric_limits<int64_t>::max() - (Length - 1);
}
// Unlocks ranges the handle locked with one call to the system, from the first byte of the
// first to the last byte of the last. False, and nothing unlocked, when one of them is not a range
// the handle locked (or is named twice), when the handle holds another range in that span (the
// last error is then EBUSY: the caller unlocks them one by one), or when the call fails.
bool OsUnlockFileRanges(TOsFileHandle Handle, std::span<const TOsRange> Ranges);
// Unlocks part of a range the handle locked: the bytes from Offset, Length long, all inside that
// one range, whose bytes before and after them stay held (as ranges of their own, each unlocked
// by its own name or in part again). False, and nothing unlocked, when no range the handle holds
// takes in all of them, or when the call fails.
bool OsUnlockFilePart(TOsFileHandle Handle, int64_t Offset, int64_t Length);
// Deletes the file; refused (EBUSY) while a handle anywhere has it open. The file is held alone
// from that check to its removal, so that no opener takes it in between.
bool OsDeleteFile(const std::string& Name);
// Deletes the file of the name while Handle, which holds it exclusively, still stands for it:
// nobody can take hold of the file between the check that no one else holds it and its removal
// (an opener that checks after it took hold that the name still stands for its file then knows
// whether it lost it). False (ENOENT) when the name stands for another file, or (EBUSY) for a
// handle that does not hold its file exclusively. Counted by the fault plan as a delete.
bool OsDeleteHeldFile(TOsFileHandle Handle, const std::string& Name);
// Moves a file or directory to a new name; never replaces an existing one. As OsDeleteFile,
// refused (EBUSY) while a handle anywhere has the file open, and held alone until it is renamed.
bool OsRenameFile(const std::string& OldName, const std::string& NewName);
// Gives the file that Handle holds exclusively, while OldName still stands for it, the name
// NewName, which it never takes from another file (EEXIST when one has it); the handle holds the
// file throughout, so that nobody who waits for a file no one holds (a cleaner of leftovers) can
// take it meanwhile. Where the file system has no rename that refuses to replace (it answers
// EINVAL, ENOSYS or EOPNOTSUPP: NFS, 9p, some user-space file systems), NewName is made a second
// name of the file, which an existing name refuses as well, and OldName is then removed (a crash
// in between leaves the file under both names); where it has no second names either, false with
// EOPNOTSUPP, nothing changed. False (ENOENT) when OldName stands for another file or none, or
// (EBUSY) for a handle that does not hold its file exclusively. Counted by the fault plan as a
// rename.
bool OsRenameHeldFile(TOsFileHandle Handle, const std::string& OldName, const std::string& NewName);
// 1 read-only, 0 writable, -1 when the file cannot be found (the last error is then ENOENT).
int32_t OsFileReadOnlyState(const std::string& Name);
// The last write time as a DOS date-time in local time (date in the high 16 bits), or -1 when the
// name is missing, is a directory, or its time lies outside the DOS range (1980-2107).
int32_t OsFileAge(const std::string& Name);
// True when the name is an existing file (a directory is not a file).
bool OsFileExists(const std::string& Name);
// Cuts the file at Size, whoever else has it open: for taking back growth that no other handle
// may rely on (a journal's rollback of an unfinished commit, whose readers all reread the files
// before they go on). Counted by the fault plan as a truncation.
bool OsTruncateFile(TOsFileHandle Handle, int64_t Size);
// The first bytes of an open file mapped into memory and shared with it: what OsWriteMapped
// stores there is in the file at once, for every reader and for a process that dies right after
// (the system keeps it), as a completed write is, and reaches the disk at the file's next
// OsFlushFile; a store costs no system call. The file must stay at least Length long while it is
// mapped (a shorter one faults the process on a store past its end). Owned by its maker, who
// unmaps it (OsUnmapFile) before the handle closes.
struct TOsFileMap {
  TOsFileHandle Handle = kOsInvalidFileHandle;
  uint8_t* Address = nullptr;
  int64_t Length = 0;
};
// Maps the first Length bytes of the file, writable, with their disk space taken first (the file
// grows to Length if shorter); false (the map left empty) when the disk has no room for them, the
// system refuses, or for a handle opened read-only.
bool OsMapFile(TOsFileHandle Handle, int64_t Length, TOsFileMap& Map);
void OsUnmapFile(TOsFileMap& Map);
// Stores Count bytes at Offset of the mapped file, in order, a word at a time: a process killed
// in the middle leaves the bytes before some point stored and none after it but those of the
// word it was storing. Counted by the fault plan and the power-cut recording as a write; false
// when the range lies outside the map (EINVAL), or (EIO) when a store met a bus error: the disk
// had no room for the page (a file system that allocates at every write, such as btrfs, ZFS or
// NFS, when it is full) or the file was cut shorter under the map. The bytes before some point
// are then stored, and the map is no use for further stores: its maker writes with calls.
bool OsWriteMapped(const TOsFileMap& Map, int64_t Offset, const void* Bytes, int64_t Count);
// Has the operating system write the directory's entries to disk, so that the files created,
// renamed or deleted in it stay so after a power cut. Path is the directory, with or without
// its trailing delimiter.
bool OsSyncFolder(const std::string& Path);
// Replaces the file of the name (or makes it) with Count bytes of Data, so that the name always
// stands for a whole file, the old or the new: the bytes go to a new file beside it, which is
// flushed to disk and then renamed over the old one (a replacing rename). With Private the new
// file is readable and writable by its owner only. False on any failure, the old file left as it
// was; an existing read-only file is refused (EACCES). Counted by the fault plan as a create, a
// write, a flush and a rename.
bool OsReplaceFile(const std::string& Name, const void* Data, int32_t Count, bool Private);

// ---- Directories and system information -----------------------------------------------------

bool OsDirectoryExists(const std::string& Path);
// Creates the directory and any missing parents; true when it exists afterwards. Only "/" is a
// root: "db" and "/a" are created like any other directory.
bool OsForceDirectories(const std::string& Path);
// Clears the list and adds the names of the files (not directories) matching the pattern, a path
// whose last part may hold "*" (any run) and "?" (one character), compared ignoring case.
// Without WithExtensions each name loses its extension. False, the list empty, when the folder
// cannot be read (missing, or no descriptor left to read it): no file found and no listing made
// are told apart.
bool ListFiles(TStrings& List, const std::string& Pattern, bool WithExtensions);
// Makes a new directory inside Parent (an existing directory) under a name no other entry has,
// Prefix followed by six random characters, open to its owner only (mode 0700): what one user
// of the process keeps apart from every other. Its path with a trailing "\"; empty on failure.
// With Lock the process also holds the directory locked (a lock on the directory itself, which
// nothing put inside it can take away) until OsUnlockDirectory(*Lock) or the process's end, so
// that OsRemoveAbandonedDirectories of any process leaves it; *Lock is kOsInvalidFileHandle
// where the file system takes no such lock (the directory is then made unlocked).
std::string OsCreatePrivateDirectory(const std::string& Parent, const std::string& Prefix,
                                     TOsFileHandle* Lock = nullptr);
void OsUnlockDirectory(TOsFileHandle Lock);
// Removes, with everything inside it, each directory in Parent named Prefix and six characters
// (as OsCreatePrivateDirectory names them) that belongs to the process's user and that no
// process holds locked: what processes that have ended left behind. A symbolic link is never
// followed. The number removed.
int32_t OsRemoveAbandonedDirectories(const std::string& Parent, const std::string& Prefix);
// Removes the directory and everything inside it. A symbolic link inside is removed itself and
// never followed; a directory that is itself a link is refused (ELOOP), and nesting deeper than
// 64 levels is left in place. False when anything stays (the rest is gone).
bool OsRemoveDirectoryTree(const std::string& Path);
std::string OsGetCurrentDirectory();
// The temporary-files directory with its trailing "\".
std::string OsGetTempPath();
// The host name, cut to 15 characters.
std::string OsGetComputerName();
uint32_t OsGetCurrentProcessId();
uint32_t OsGetCurrentThreadId();
// The kernel version major.minor ("6.1" gives 6.1).
Currency OsGetVersionNumber();
// 2: the family whose locale routines write in place (never the consumer family).
int32_t OsGetPlatformId();
// Milliseconds of a monotonic clock, wrapping at 2^32.
uint32_t OsGetTickCount();
// Finish minus start in 32-bit wrap-around arithmetic.
uint32_t TicksElapsed(uint32_t Start, uint32_t Finish);
// The current UTC date-time (days since 1899-12-30), from the runtime's clock (which tests set).
double OsGetUtcDateTime();
// A new random GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters).
std::string NewGuidString();

// The error number of the last failed operation of this layer on the calling thread.
int32_t OsGetLastError();
// The error number of the last failed socket call on the calling thread.
int32_t OsGetLastSocketError();
// The engine error code for OsGetLastError().
int32_t OsErrorToEngineError();
// The engine error code for an error number: ENOENT, ENOTDIR 11010; EMFILE, ENFILE 11012;
// EACCES, EPERM, EBUSY, EEXIST, EWOULDBLOCK, EISDIR, EROFS 11013; EBADF 11014; ENOMEM 11016;
// ENODEV, ENXIO 11023; EXDEV 11025; any other 11047.
int32_t EngineErrorOfErrno(int Errno);

// ---- Locales and locale-aware text ----------------------------------------------------------

// A locale id: sort id in the high 16 bits, language id in the low 16 bits.
uint32_t MakeLocaleId(uint16_t LanguageId, uint16_t SortId);
// A language id: primary language in bits 0-9, sub-language in bits 10-15.
uint16_t MakeLanguageId(uint8_t PrimaryLanguage, uint8_t SubLanguage);
uint16_t PrimaryLanguageId(uint16_t LanguageId);
uint16_t SubLanguageId(uint16_t LanguageId);
bool OsIsValidLocale(uint32_t LocaleId);

// -1, 0 or 1 for text A against text B (null-terminated; nil counts as empty), over at most N
// characters of each (0: the whole texts). Under a locale: the locale's string sort ignoring
// non-spacing marks, and case when asked. Without a locale (0): bytes, after upper-casing through
// the fixed Windows-1252 table when case is ignored; the terminator takes part, so a text that is
// a prefix of the other comes first, and nothing past it is read. A locale the system does not
// know compares as without one.
int LocaleCompare(uint32_t LocaleId, const char* A, const char* B, bool IgnoreCase, size_t N);
// -1, 0 or 1 for two single characters.
int LocaleCompareChar(uint32_t LocaleId, char A, char B);
// Maps the null-terminated text to upper / lower case in place; the length never changes.
void LocaleUpperCase(uint32_t LocaleId, char* Text);
void LocaleLowerCase(uint32_t LocaleId, char* Text);
// Case-insensitive comparison under the user's default locale, -1, 0 or 1.
int CompareShortText(const std::string& A, const std::string& B);

// ---- Fault injection for tests --------------------------------------------------------------
//
// Makes the file operations of this layer fail on purpose, so that tests can check that a table
// survives a failed open, read, write, flush, truncation, lock, rename or delete. While a plan is
// set, every call of a counted operation adds one to a process-wide counter; the first FailAfter
// calls run normally, the next one fails without doing anything (result -1 or false, last error
// Error), and with Once the plan is then spent, otherwise every later counted call fails as well.
// A FailAfter of -1 only counts, which tells a test how many operations a piece of work makes.
// Closing a handle and seeking are never failed (the table store cannot report them), nor are
// the queries that only look at a file.
//
// In place of failing, the plan's Action may end the process at that call, before the operation
// runs: osfaDie kills it as a crash would (SIGKILL: nothing more reaches the files), osfaPowerCut
// first takes back, as a power cut would, everything the disk was not made to keep (see the
// power-cut recording below) and then kills it. Tests of crash safety run their work in a helper
// process and let it die at the n-th write, truncation, rename or delete, for every n in turn.
// Pause slows the work down instead: the call sleeps PauseMilliseconds (outside the plan's own
// lock, so that other threads go on) and then runs normally; it counts as a failure for
// OsFaultFailureCount. Tests of what other processes or threads see while a piece of work runs
// stretch it out that way at its n-th operation (with Once off, at every one from the n-th on).
// PauseAndFail waits as Pause does and then fails the call: what another process may do while a
// call takes long to be refused.
//
// Apart from what it counts, a plan can make the layer act as if the file system lacked some
// abilities (Missing, a set of TOsFileSystemAbility), as network and user-space file systems do:
// the calls that need one then get the answer such a file system gives.
//
// The power-cut recording models a disk that keeps only what was synced: while it runs, the
// layer remembers each file's content as of its last OsFlushFile and each directory's entries as
// of its last OsSyncFolder (or as of the start of the recording). OsSimulatePowerCut puts every
// file and directory the recording saw changed back to that state: writes and truncations not
// followed by a flush of their file are lost, and creations, renames and deletions not followed
// by a sync of their folder are undone.

enum TOsFileOperation : uint32_t {
  osfoOpen = 1u << 0,    // OsOpenFile
  osfoCreate = 1u << 1,  // OsCreateFile, OsCreateNewFile
  osfoRead = 1u << 2,    // OsReadFile, OsReadFileAt
  osfoWrite = 1u << 3,   // OsWriteFile, OsWriteFileAt
  osfoSetEnd = 1u << 4,  // OsSetEndOfFile
  osfoFlush = 1u << 5,   // OsFlushFile
  osfoLock = 1u << 6,    // Os(Un)LockFile, OsUnlockFileRanges / Part, OsCreateNewFile's share lock
  osfoDelete = 1u << 7,  // OsDeleteFile
  osfoRename = 1u << 8,  // OsRenameFile
  // OsSyncFolder
  osfoSyncFolder = 1u << 9,
  osfoAll = 0x3FF,
  // What a crash or a power cut can interrupt: every operation that changes a file or a folder.
  osfoChanges =
      osfoCreate | osfoWrite | osfoSetEnd | osfoFlush | osfoDelete | osfoRename | osfoSyncFolder,
};

enum class TOsFaultAction : uint8_t {
  // The call fails with the plan's Error.
  Fail,
  // The process is killed before the call does anything.
  Die,
  // What was not synced is taken back (OsSimulatePowerCut), then the process is killed.
  PowerCut,
  // The call waits the plan's PauseMilliseconds, then runs normally.
  Pause,
  // The call waits the plan's PauseMilliseconds, then fails with the plan's Error.
  PauseAndFail,
};

// Abilities of a file system that TOsFaultPlan::Missing can take away.
enum TOsFileSystemAbility : uint32_t {
  // A rename that refuses to replace an existing name (renameat2 with RENAME_NOREPLACE): without
  // it the system answers EINVAL.
  osfsRenameNoReplace = 1u << 0,
  // A second name for a file (link): without it the system answers EPERM.
  osfsHardLinks = 1u << 1,
};

struct TOsFaultPlan {
  int64_t FailAfter = -1;
  bool Once = true;
  int Error = EIO;
  uint32_t Operations = osfoAll;
  TOsFaultAction Action = TOsFaultAction::Fail;
  uint32_t PauseMilliseconds = 0;
  // TOsFileSystemAbility flags the file system is taken to lack while the plan is set.
  uint32_t Missing = 0;
};

// Sets the plan and starts counting from 0.
void OsSetFaultPlan(const TOsFaultPlan& Plan);
// Removes the plan: every operation runs normally again.
void OsClearFaultPlan();
// Counted calls since the plan was set.
int64_t OsFaultCallCount();
// Calls that the plan has made fail so far.
int64_t OsFaultFailureCount();
// The operation of each call counted since the plan was set, while its FailAfter is -1 (a plan
// that only counts): what a test of every kill point in turn chooses its points from.
std::vector<TOsFileOperation> OsFaultCallLog();

// Starts (anew) / stops the power-cut recording of this process.
void OsStartPowerCutRecording();
void OsStopPowerCutRecording();
// Puts the files and folders the recording saw changed back to their last synced state, as the
// disk would hold them after a power cut; the recording starts anew. Handles stay open but no
// longer stand for what is on disk: the process is meant to end (or to close them) right after.
void OsSimulatePowerCut();

}  // namespace tablestore
