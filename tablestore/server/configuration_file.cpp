// The configuration file: reading it into the configuration, writing it safely, its password.
//
// The file is an 8-byte version followed by the body. From version 4.00 the body is the settings
// stream, zero-filled to a multiple of 4096 bytes, compressed at level 9 and enciphered with the
// configuration password's cipher; older files hold the first items of the stream plainly, their
// texts scrambled. The file is untrusted: every count and length is checked against the bytes
// that are there. docs/formats/server-config.md describes the layout.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "tablestore/server/server_configuration.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/md5.h"
#include "tablestore/storage/lib/memory_utils.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace {

using TConfigGuard = std::lock_guard<std::recursive_mutex>;

// The seed with which files older than 4.00 scramble their texts.
constexpr uint8_t kScrambleSeed1 = 0x4B;
constexpr uint8_t kScrambleSeed2 = 0x1D;
// The settings stream is padded to a multiple of this.
constexpr int32_t kBodyStep = 4096;
// The settings after the scheduled events, each a uint16 tag, a uint16 length and that many
// bytes; a tag 0 (the padding) or the end of the stream ends them, an unknown tag is passed by.
constexpr uint16_t kEndOfTaggedSettings = 0;
constexpr uint16_t kTagMaxWaitingPerAddress = 1;
// The most a configuration file, or its decompressed body, may hold.
constexpr int32_t kMaxConfigBytes = 64 * 1024 * 1024;
constexpr int32_t kMaxConfigText = 255;

RTL_DECLARE_EXCEPTION(EConfigFormat, Exception)

// Appends the items of the settings stream.
class TStreamWriter {
 public:
  template <typename T>
  void Value(T V) {
    uint8_t bytes[sizeof(T)];
    WriteLE<T>(bytes, V);
    bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T));
  }
  void Bytes(const uint8_t* Data, size_t Count) { bytes_.insert(bytes_.end(), Data, Data + Count); }
  void Text(const std::string& S) {
    const std::string text = S.substr(0, kMaxConfigText);
    Value<int32_t>(static_cast<int32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
  }
  std::vector<uint8_t>& Result() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads the items of a settings stream, refusing anything that runs past its end.
class TStreamReader {
 public:
  TStreamReader(const uint8_t* Data, size_t Size, bool Scrambled)
      : data_(Data), size_(Size), scrambled_(Scrambled) {}

  void Read(void* Dest, size_t Count) {
    const size_t at = position_;
    Skip(Count);
    std::memcpy(Dest, data_ + at, Count);
  }
  template <typename T>
  T Value() {
    uint8_t bytes[sizeof(T)];
    Read(bytes, sizeof(T));
    return ReadLE<T>(bytes);
  }
  std::string Text() {
    const int32_t count = Value<int32_t>();
    if (count < 0 || count > kMaxConfigText) {
      throw EConfigFormat("The configuration file holds a text of a bad length");
    }
    std::string text(static_cast<size_t>(count), '\0');
    Read(text.data(), text.size());
    if (scrambled_) ScrambleBytes(text.data(), uint32_t(count), kScrambleSeed1, kScrambleSeed2);
    return text;
  }
  size_t Left() const { return size_ - position_; }
  void Skip(size_t Count) {
    if (Count > Left()) throw EConfigFormat("The configuration file ends too early");
    position_ += Count;
  }
  // A count of items, each at least MinItemSize bytes long, that the rest can hold.
  int32_t Count(size_t MinItemSize) {
    const int32_t count = Value<int32_t>();
    if (count < 0 || size_t(count) > (size_ - position_) / MinItemSize) {
      throw EConfigFormat("The configuration file holds a count past its data");
    }
    return count;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  bool scrambled_;
};

// What a file holds, read aside so that a failure leaves nothing half-read behind.
struct TConfigContent {
  TConfigSettings Settings;
  TConfigNameList<TConfigUser> Users;
  TConfigNameList<TConfigDatabase> Databases;
  TConfigNameList<TConfigProcedure> Procedures;
  TConfigNameList<TConfigEvent> Events;
};

void ReadTextList(TStreamReader& Reader, std::vector<std::string>& List) {
  const int32_t count = Reader.Count(4);
  for (int32_t i = 0; i < count; ++i) List.push_back(Reader.Text());
}

// A user pattern with its rights; files older than 4.00 keep the rights in one byte.
void ReadRightsList(TStreamReader& Reader, TConfigNameList<TConfigRights>& Users, bool ByteRights) {
  const int32_t count = Reader.Count(ByteRights ? 5 : 8);
  for (int32_t i = 0; i < count; ++i) {
    const std::string pattern = Reader.Text();
    auto entry = std::make_unique<TConfigRights>();
    entry->Rights = ByteRights ? Reader.Value<uint8_t>() : Reader.Value<int32_t>();
    Users.Add(pattern, std::move(entry));
  }
}

void ReadSchedule(TStreamReader& Reader, TEventSchedule& Schedule) {
  Schedule.Description = Reader.Text();
  Schedule.RunKind = Reader.Value<uint8_t>();
  Schedule.StartDate = Reader.Value<double>();
  Schedule.EndDate = Reader.Value<double>();
  Schedule.StartTime = Reader.Value<double>();
  Schedule.EndTime = Reader.Value<double>();
  Schedule.Interval = Reader.Value<uint16_t>();
  // Two bytes that repeat the first two week days.
  Reader.Value<uint16_t>();
  Reader.Read(Schedule.WeekDays.data(), Schedule.WeekDays.size());
  Schedule.MonthDay = Reader.Value<uint8_t>();
  Schedule.Weekday = Reader.Value<uint8_t>();
  Reader.Read(Schedule.Months.data(), Schedule.Months.size());
}

// The settings after the events: absent from files written before them (whose padding, or the
// stream's end, follows the events), passed by where unknown (a later version's).
void ReadTaggedSettings(TStreamReader& Reader, TConfigSettings& Settings) {
  while (Reader.Left() >= sizeof(uint16_t)) {
    const uint16_t tag = Reader.Value<uint16_t>();
    if (tag == kEndOfTaggedSettings) return;
    const uint16_t length = Reader.Value<uint16_t>();
    if (tag != kTagMaxWaitingPerAddress) {
      Reader.Skip(length);
      continue;
    }
    if (length != sizeof(uint16_t)) {
      throw EConfigFormat("The configuration file holds a setting of a bad length");
    }
    const uint16_t value = Reader.Value<uint16_t>();
    Settings.MaxWaitingPerAddress = value != 0 ? value : kDefaultMaxWaitingPerAddress;
  }
}

// The settings stream of a file of Version (below 4.00 the older, scrambled form).
void ReadContent(TStreamReader& Reader, int64_t Version, TConfigContent& Content) {
  const bool old = Version < kConfigCompressedVersion;
  TConfigSettings& settings = Content.Settings;
  ReadTextList(Reader, settings.AllowedAddresses);
  ReadTextList(Reader, settings.BlockedAddresses);
  settings.DenyLogins = Reader.Value<uint8_t>() != 0;
  settings.MaxConnections = Reader.Value<uint16_t>();
  settings.ConnectionTimeout = Reader.Value<uint16_t>();
  settings.DeadSessionInterval = Reader.Value<uint16_t>();
  settings.DeadSessionExpiry = Reader.Value<uint16_t>();
  settings.MaxDeadSessions = Reader.Value<uint16_t>();
  settings.TempDirectory = Reader.Text();

  const int32_t users = Reader.Count(17);
  for (int32_t i = 0; i < users; ++i) {
    const std::string name = Reader.Text();
    auto user = std::make_unique<TConfigUser>();
    user->Title = Reader.Text();
    user->Password = Reader.Text();
    user->Description = Reader.Text();
    user->Administrator = Reader.Value<uint8_t>() != 0;
    user->MaxConnections =
        Version >= kConfigFileVersion ? Reader.Value<uint16_t>() : kDefaultUserMaxConnections;
    Content.Users.Add(name, std::move(user));
  }

  const int32_t databases = Reader.Count(12);
  for (int32_t i = 0; i < databases; ++i) {
    const std::string name = Reader.Text();
    auto database = std::make_unique<TConfigDatabase>();
    database->Directory = Reader.Text();
    ReadRightsList(Reader, database->Users, old);
    Content.Databases.Add(name, std::move(database));
  }
  if (old) return;

  if (Version > kConfigProceduresVersion) {
    const int32_t procedures = Reader.Count(8);
    for (int32_t i = 0; i < procedures; ++i) {
      const std::string name = Reader.Text();
      auto procedure = std::make_unique<TConfigProcedure>();
      ReadRightsList(Reader, procedure->Users, false);
      Content.Procedures.Add(name, std::move(procedure));
    }
  }

  const int32_t events = Reader.Count(8);
  for (int32_t i = 0; i < events; ++i) {
    const std::string name = Reader.Text();
    auto event = std::make_unique<TConfigEvent>();
    ReadSchedule(Reader, event->Schedule);
    event->LastRun = Reader.Value<double>();
    Content.Events.Add(name, std::move(event));
  }
  ReadTaggedSettings(Reader, settings);
}

// The whole file, refused past the size a configuration may have.
std::vector<uint8_t> ReadWholeFile(const std::string& Name) {
  const TOsFileHandle handle = OsOpenFile(Name, true, false, false, false);
  if (handle == kOsInvalidFileHandle) throw EConfigFormat("The configuration file cannot be read");
  std::vector<uint8_t> bytes;
  const int64_t size = OsSeekFile(handle, 0, kOsSeekFromEnd);
  bool ok = size >= 0 && size <= kMaxConfigBytes && OsSeekFile(handle, 0, kOsSeekFromStart) == 0;
  if (ok) {
    bytes.resize(static_cast<size_t>(size));
    ok = OsReadFile(handle, bytes.data(), static_cast<int32_t>(size)) == size;
  }
  OsCloseFile(handle);
  if (!ok) throw EConfigFormat("The configuration file cannot be read");
  return bytes;
}

std::string SystemErrorText(const std::string& Action, const std::string& Name) {
  const int error = static_cast<int>(OsGetLastError());
  return Action + " " + Name + ": " + std::strerror(error != 0 ? error : EIO);
}

}  // namespace

void TConfiguration::SetFileName(const std::string& Value) {
  TConfigGuard guard(lock_);
  fileName_ = Value;
}

std::string TConfiguration::BackupFileName() const {
  TConfigGuard guard(lock_);
  return ForceFileExt(fileName_, ".scf", ".scb");
}

void TConfiguration::SetPassword(const std::string& Value) {
  if (!password_.empty() && AnsiCompareText(password_, Value) == 0) return;
  TMD5Digest key;
  MD5OfString(Value, key);
  cipher_ = engine_.CryptoInit(key.data(), static_cast<int32_t>(key.size()));
  password_ = Value;
}

bool TConfiguration::ReadFile(const std::string& Name, std::string& Failure) {
  try {
    std::vector<uint8_t> file = ReadWholeFile(Name);
    if (file.size() < sizeof(int64_t)) throw EConfigFormat("The configuration file ends too early");
    const int64_t version = ReadLE<int64_t>(file.data());
    TConfigContent content;
    if (version >= kConfigCompressedVersion) {
      const int32_t count = static_cast<int32_t>(file.size() - sizeof(int64_t));
      uint8_t* body = file.data() + sizeof(int64_t);
      engine_.DecryptBuffer(cipher_, body, count);
      const std::vector<uint8_t> stream = engine_.Decompress(body, count, kMaxConfigBytes);
      TStreamReader reader(stream.data(), stream.size(), false);
      ReadContent(reader, version, content);
    } else {
      TStreamReader reader(file.data() + sizeof(int64_t), file.size() - sizeof(int64_t), true);
      ReadContent(reader, version, content);
    }
    ClearLists();
    settings_ = std::move(content.Settings);
    users_ = std::move(content.Users);
    databases_ = std::move(content.Databases);
    procedures_ = std::move(content.Procedures);
    events_ = std::move(content.Events);
    return true;
  } catch (const std::exception& e) {
    Failure = e.what();
    return false;
  }
}

void TConfiguration::LoadConfiguration() {
  TConfigGuard guard(lock_);
  loadFailed_ = false;
  backupReplaced_ = false;
  if (!OsFileExists(fileName_)) {
    ApplyDefaults();
  } else {
    std::string failure;
    if (!ReadFile(fileName_, failure)) {
      loadFailed_ = true;
      const std::string backup = BackupFileName();
      if (OsFileExists(backup) && ReadFile(backup, failure)) {
        Log(2, "Configuration file corrupted or invalid, server starting using backup settings");
      } else {
        Log(2, "Configuration file corrupted or invalid, server starting using default settings");
        ApplyDefaults();
      }
    }
  }
  modified_ = false;
}

std::vector<uint8_t> TConfiguration::WriteFile() const {
  TStreamWriter stream;
  stream.Value<int32_t>(static_cast<int32_t>(settings_.AllowedAddresses.size()));
  for (const std::string& pattern : settings_.AllowedAddresses) stream.Text(pattern);
  stream.Value<int32_t>(static_cast<int32_t>(settings_.BlockedAddresses.size()));
  for (const std::string& pattern : settings_.BlockedAddresses) stream.Text(pattern);
  stream.Value<uint8_t>(settings_.DenyLogins ? 1 : 0);
  stream.Value<uint16_t>(settings_.MaxConnections);
  stream.Value<uint16_t>(settings_.ConnectionTimeout);
  stream.Value<uint16_t>(settings_.DeadSessionInterval);
  stream.Value<uint16_t>(settings_.DeadSessionExpiry);
  stream.Value<uint16_t>(settings_.MaxDeadSessions);
  stream.Text(settings_.TempDirectory);

  stream.Value<int32_t>(static_cast<int32_t>(users_.Count()));
  for (const auto& entry : users_.Entries()) {
    stream.Text(entry.Name);
    stream.Text(entry.Item->Title);
    stream.Text(entry.Item->Password);
    stream.Text(entry.Item->Description);
    stream.Value<uint8_t>(entry.Item->Administrator ? 1 : 0);
    stream.Value<uint16_t>(entry.Item->MaxConnections);
  }
  const auto writeRights = [&](const TConfigNameList<TConfigRights>& Users) {
    stream.Value<int32_t>(static_cast<int32_t>(Users.Count()));
    for (const auto& user : Users.Entries()) {
      stream.Text(user.Name);
      stream.Value<int32_t>(user.Item->Rights);
    }
  };
  stream.Value<int32_t>(static_cast<int32_t>(databases_.Count()));
  for (const auto& entry : databases_.Entries()) {
    stream.Text(entry.Name);
    stream.Text(entry.Item->Directory);
    writeRights(entry.Item->Users);
  }
  stream.Value<int32_t>(static_cast<int32_t>(procedures_.Count()));
  for (const auto& entry : procedures_.Entries()) {
    stream.Text(entry.Name);
    writeRights(entry.Item->Users);
  }
  stream.Value<int32_t>(static_cast<int32_t>(events_.Count()));
  for (const auto& entry : events_.Entries()) {
    const TEventSchedule& schedule = entry.Item->Schedule;
    stream.Text(entry.Name);
    stream.Text(schedule.Description);
    stream.Value<uint8_t>(schedule.RunKind);
    stream.Value<double>(schedule.StartDate);
    stream.Value<double>(schedule.EndDate);
    stream.Value<double>(schedule.StartTime);
    stream.Value<double>(schedule.EndTime);
    stream.Value<uint16_t>(schedule.Interval);
    stream.Bytes(schedule.WeekDays.data(), 2);
    stream.Bytes(schedule.WeekDays.data(), schedule.WeekDays.size());
    stream.Value<uint8_t>(schedule.MonthDay);
    stream.Value<uint8_t>(schedule.Weekday);
    stream.Bytes(schedule.Months.data(), schedule.Months.size());
    stream.Value<double>(entry.Item->LastRun);
  }
  stream.Value<uint16_t>(kTagMaxWaitingPerAddress);
  stream.Value<uint16_t>(sizeof(uint16_t));
  stream.Value<uint16_t>(settings_.MaxWaitingPerAddress);

  std::vector<uint8_t>& body = stream.Result();
  body.resize((body.size() / kBodyStep + (body.size() % kBodyStep != 0 ? 1 : 0)) * kBodyStep, 0);
  if (body.empty()) body.resize(kBodyStep, 0);
  std::vector<uint8_t> packed = engine_.Compress(body.data(), static_cast<int32_t>(body.size()), 9);
  std::vector<uint8_t> file(sizeof(int64_t));
  WriteLE<int64_t>(file.data(), kConfigFileVersion);
  std::vector<uint8_t> cipher = cipher_;
  engine_.EncryptBuffer(cipher, packed.data(), static_cast<int32_t>(packed.size()));
  file.insert(file.end(), packed.begin(), packed.end());
  return file;
}

bool TConfiguration::SaveConfiguration() {
  TConfigGuard guard(lock_);
  if (!modified_) return true;
  try {
    // The backup keeps the previous file; after an unreadable load only that file, and once.
    const bool keepBackup = !loadFailed_ || !backupReplaced_;
    if (keepBackup && OsFileExists(fileName_)) {
      std::vector<uint8_t> previous;
      bool readable = true;
      try {
        previous = ReadWholeFile(fileName_);
      } catch (const EConfigFormat&) {
        // A file that could not be read at load may be beyond reading at all: it is not kept.
        if (!loadFailed_) throw;
        readable = false;
      }
      const std::string backup = BackupFileName();
      if (readable &&
          !OsReplaceFile(backup, previous.data(), static_cast<int32_t>(previous.size()), true)) {
        throw Exception(SystemErrorText("Cannot write", backup));
      }
      if (loadFailed_) backupReplaced_ = true;
    }
    const std::vector<uint8_t> file = WriteFile();
    if (!OsReplaceFile(fileName_, file.data(), static_cast<int32_t>(file.size()), true)) {
      throw Exception(SystemErrorText("Cannot write", fileName_));
    }
    return true;
  } catch (const std::exception& e) {
    lastSaveFailure_ =
        std::string("Server could not save configuration file to disk - ") + e.what();
    Log(2, lastSaveFailure_);
    return false;
  }
}

}  // namespace tablestore
