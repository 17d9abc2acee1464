/*
 * Exercises TModemDevice over a pseudo-terminal whose far end is a scripted modem, then the serial
 * port listing and TSerialPort. Dial opens the line, sends the handshake and dials; a voice call
 * waits for the answer inside Dial, while a data call returns at once and learns its outcome from
 * a poll timer. The timers fire only when a test fires them, but the modem's bytes travel in real
 * time, so a test waits for the modem before it fires a poll. Tests judge the device by the bytes
 * the modem received, the call state and the number of open handles on the line.
 */
#include "platform/devices/modem_device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/devices/serial_devices.h"
#include "platform/devices/testing/manual_timers.h"
#include "platform/devices/testing/pty_modem.h"
#include "platform/rtl/testing/file_bytes.h"
#include "platform/rtl/testing/temp_dir.h"
#include "platform/ui/testing/scripted_ui.h"

using testing_support::TManualTimerSource;
using testing_support::TPtyModem;

namespace {

// DataDialMs is a whole multiple of PollMs, 500 / 100, so the give-up point of a data dial falls
// exactly on the fifth poll. The 1000 ms bounds are waited out in real time by the tests with a
// silent modem.
constexpr TModemTimeouts kTimeouts{
    .ReplyMs = 1000, .VoiceDialMs = 1000, .DataDialMs = 500, .PollMs = 100};
// In seconds, whereas the timer intervals are in milliseconds: the redial timer is therefore
// looked up as 2 * 1000.
constexpr int32_t kRetryWait = 2;

// A modem device on a scripted pseudo-terminal modem that answers the handshake and hang-up.
class ModemDeviceTest : public ::testing::Test {
 protected:
  // The handshake and hang-up answers are scripted before any test dials. A test adds just the
  // answer to its own dial command, and a command with no script meets silence.
  ModemDeviceTest() {
    modem_.ReplyCode("ATE0V1", "OK");
    modem_.ReplyCode("ATH0", "OK");
    device_ = std::make_unique<TModemDevice>(
        timers_, [this] { return std::vector<std::string>{modem_.DeviceName()}; }, kTimeouts);
    device_->SetSelectedDevice(modem_.DeviceName());
    device_->SetRetryWait(kRetryWait);
    device_->OnCallState = [this] { ++notices_; };
  }

  // Fires the outcome poll once the modem has answered Commands commands in all.
  void PollAfter(int Commands) {
    // Commands is a running total since the modem was created, not a count since the last poll,
    // and ClearReceived plays no part in it here. Both waits must come before the timer fires: a
    // poll that ran before the reply was readable would leave the call in Dialing. Exactly one
    // poll timer may be active.
    ASSERT_TRUE(modem_.WaitCommands(Commands));
    ASSERT_TRUE(modem_.WaitLineReadable());
    ASSERT_EQ(timers_.FireInterval(kTimeouts.PollMs), 1);
  }
  void FireRedial() { ASSERT_EQ(timers_.FireInterval(kRetryWait * 1000), 1); }
  // The line is closed when only the test's own handle is left on it.
  bool LineClosed() const { return modem_.OpenCount() == 1; }

  // The order of these members matters. Members are destroyed in reverse, so device_ goes before
  // timers_ and modem_, and the hang-up sent by its destructor still finds the modem and the
  // timers alive.
  TPtyModem modem_;
  TManualTimerSource timers_;
  std::unique_ptr<TModemDevice> device_;
  int notices_ = 0;
};

TEST_F(ModemDeviceTest, VoiceCallSetsUpTheLineDialsSendsTonesAndHangsUp) {
  // The trailing semicolon belongs to a voice dial; the data dials in the later tests send the
  // same digits without it. Hyphens in the number are dropped on the way to the modem but kept in
  // Number().
  modem_.ReplyCode("ATDT5551234;", "OK");
  modem_.ReplyCode("AT+VTS=6,7,8,9,#", "OK");
  device_->Dial("555-1234");
  EXPECT_EQ(device_->CallState(), TCallState::VoiceCall);
  EXPECT_EQ(device_->Number(), "555-1234");
  EXPECT_EQ(modem_.Received(), "ATE0V1\rATDT5551234;\r");

  // The line's settings, read back through another handle on the same terminal.
  termios tio{};
  // Terminal settings belong to the terminal and not to a handle, so the test's own descriptor
  // shows what the device has set: raw 8N1 at 38400 with no flow control, no echo and no
  // translation of line ends.
  ASSERT_EQ(tcgetattr(modem_.SlaveFd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B38400);
  EXPECT_EQ(cfgetispeed(&tio), B38400);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  // One handle is the test's own and the other is the device's.
  EXPECT_EQ(modem_.OpenCount(), 2);

  modem_.ClearReceived();
  device_->SendTones("6789#");
  EXPECT_EQ(modem_.Received(), "AT+VTS=6,7,8,9,#\r");

  modem_.ClearReceived();
  device_->CancelCall();
  EXPECT_EQ(modem_.Received(), "ATH0\r");
  EXPECT_EQ(device_->CallState(), TCallState::Idle);
  EXPECT_TRUE(LineClosed());
  EXPECT_EQ(device_->LastError(), "");
  EXPECT_EQ(notices_, 0) << "a voice call reports nothing by itself";
}

TEST_F(ModemDeviceTest, EchoedCommandsAreSkipped) {
  // With echo on, the modem sends each command back ahead of its answer. The device has to pass
  // over that line, or it would take "ATE0V1" itself for the reply to the handshake.
  modem_.SetEcho(true);
  modem_.ReplyCode("ATDT12;", "OK");
  device_->Dial("12");
  EXPECT_EQ(device_->CallState(), TCallState::VoiceCall);
}

TEST_F(ModemDeviceTest, DataCallPollsItsOutcomeAndTakesNoTones) {
  modem_.ReplyCode("ATDT5551234", "CONNECT 33600");
  device_->SetEnableVoice(false);
  device_->Dial("555-1234");
  // Dial has returned without an outcome; only the active poll timer will move the call on.
  EXPECT_EQ(device_->CallState(), TCallState::Dialing);
  EXPECT_EQ(timers_.ActiveCount(kTimeouts.PollMs), 1);
  // Two commands so far: the handshake and the dial.
  PollAfter(2);
  EXPECT_EQ(device_->CallState(), TCallState::DataCall);
  EXPECT_EQ(timers_.ActiveCount(), 0);
  EXPECT_EQ(notices_, 1);
  EXPECT_EQ(modem_.Received(), "ATE0V1\rATDT5551234\r");

  modem_.ClearReceived();
  // Tones are for voice calls, so in a data call the request is dropped without an exception and
  // without a byte on the line.
  device_->SendTones("6789#");
  EXPECT_EQ(modem_.Received(), "");

  device_->CancelCall();
  EXPECT_EQ(modem_.Received(), "ATH0\r");
  EXPECT_EQ(timers_.TicksWaited, 1) << "DTR is dropped for a tick";
  EXPECT_TRUE(LineClosed());
}

TEST_F(ModemDeviceTest, BusyRedialsAreCountedAndStoppedByHangUp) {
  modem_.ReplyCode("ATDT5551234", "BUSY");
  device_->SetEnableVoice(false);
  device_->SetMaxAttempts(5);
  device_->Dial("5551234");
  // Starts at 2 for the handshake and the first dial. A redial adds just one, because the line
  // stays open between attempts and the handshake is not repeated, as the received bytes below
  // show: one ATE0V1 and three dials.
  int commands = 2;
  for (int redial = 1; redial <= 2; ++redial) {
    PollAfter(commands);
    EXPECT_EQ(device_->CallState(), TCallState::RedialWait);
    // While waiting to redial, the poll timer has been replaced by the retry timer; the two do not
    // run together.
    EXPECT_EQ(timers_.ActiveCount(kRetryWait * 1000), 1);
    EXPECT_EQ(timers_.ActiveCount(kTimeouts.PollMs), 0);
    FireRedial();
    EXPECT_EQ(device_->CallState(), TCallState::Dialing);
    EXPECT_EQ(device_->Redials(), redial);
    ++commands;
  }
  PollAfter(commands);
  ASSERT_EQ(device_->CallState(), TCallState::RedialWait);
  EXPECT_EQ(modem_.Received(), "ATE0V1\rATDT5551234\rATDT5551234\rATDT5551234\r");

  modem_.ClearReceived();
  // The line is still open in RedialWait, so cancelling there sends a real hang-up as well as
  // stopping the retry timer.
  device_->CancelCall();
  EXPECT_EQ(modem_.Received(), "ATH0\r");
  EXPECT_EQ(device_->CallState(), TCallState::Idle);
  EXPECT_EQ(timers_.ActiveCount(), 0);
  EXPECT_TRUE(LineClosed());
  EXPECT_EQ(timers_.FireActive(), 0) << "no redial after the hang-up";
}

TEST_F(ModemDeviceTest, BusyAfterTheLastRedialFails) {
  modem_.ReplyCode("ATDT5551234", "BUSY");
  device_->SetEnableVoice(false);
  // The limit counts redials and not dials: with 1, the first BUSY leads to a redial and the
  // second BUSY ends in Failed.
  device_->SetMaxAttempts(1);
  device_->Dial("5551234");
  PollAfter(2);
  FireRedial();
  PollAfter(3);
  EXPECT_EQ(device_->CallState(), TCallState::Failed);
  EXPECT_EQ(device_->Redials(), 1);
  EXPECT_EQ(device_->LastError(),
            "Modem " + modem_.DeviceName() + " answered BUSY to ATDT5551234 after 1 redials");
  EXPECT_EQ(timers_.ActiveCount(), 0);
  EXPECT_TRUE(LineClosed());
  EXPECT_EQ(notices_, 3) << "busy, redialed, failed";
}

TEST_F(ModemDeviceTest, PendingDataDialIsAbortedOnHangUp) {
  // The empty command is a bare carriage return, which the device sends to abort a dial still in
  // progress. The modem answers it with NO CARRIER, and only then does the ATH0 follow.
  modem_.ReplyCode("", "NO CARRIER");
  device_->SetEnableVoice(false);
  device_->Dial("5551234");
  // Without this wait the hang-up could overtake the dial, and the byte sequence checked below
  // would not be certain.
  ASSERT_TRUE(modem_.WaitCommands(2));
  device_->CancelCall();
  EXPECT_EQ(modem_.Received(), "ATE0V1\rATDT5551234\r\rATH0\r");
  EXPECT_EQ(device_->CallState(), TCallState::Idle);
  EXPECT_EQ(timers_.ActiveCount(), 0);
  EXPECT_TRUE(LineClosed());
}

TEST_F(ModemDeviceTest, DataDialWithoutOutcomeFailsAfterItsBound) {
  modem_.ReplyCode("", "NO CARRIER");
  device_->SetEnableVoice(false);
  device_->Dial("5551234");
  ASSERT_TRUE(modem_.WaitCommands(2));
  const int polls = kTimeouts.DataDialMs / kTimeouts.PollMs;
  // 500 / 100 gives 5 polls. The loop fires four of them, after which the call is still Dialing,
  // and the fifth reaches the bound and fails the call.
  for (int i = 1; i < polls; ++i) ASSERT_EQ(timers_.FireInterval(kTimeouts.PollMs), 1);
  EXPECT_EQ(device_->CallState(), TCallState::Dialing);
  ASSERT_EQ(timers_.FireInterval(kTimeouts.PollMs), 1);
  EXPECT_EQ(device_->CallState(), TCallState::Failed);
  EXPECT_EQ(device_->LastError(),
            "Modem " + modem_.DeviceName() + " did not answer ATDT5551234 within 500 ms");
  // Giving up sends the same abort and hang-up as a cancelled dial.
  EXPECT_EQ(modem_.Received(), "ATE0V1\rATDT5551234\r\rATH0\r");
  EXPECT_TRUE(LineClosed());
}

// One modem answer that ends a data dial at its first poll. Error is the tail of the message,
// after "Modem" and the device name.
struct TDataOutcomeCase {
  const char* Reply;
  const char* Error;
};

TEST_F(ModemDeviceTest, DataDialOutcomesThatFail) {
  const TDataOutcomeCase cases[] = {
      {"NO CARRIER", "answered NO CARRIER to ATDT5551234"},
      {"NO DIALTONE", "answered NO DIALTONE to ATDT5551234"},
      {"NO ANSWER", "answered NO ANSWER to ATDT5551234"},
      {"ERROR", "answered ERROR to ATDT5551234"},
  };
  // The modem is shared by the cases, so its command total keeps growing: 2, 4, 6, 8. Each case
  // adds two because a failed call closes the line and the next dial starts with a handshake
  // again.
  int commands = 0;
  for (const TDataOutcomeCase& c : cases) {
    SCOPED_TRACE(c.Reply);
    modem_.ReplyCode("ATDT5551234", c.Reply);
    device_->SetEnableVoice(false);
    device_->Dial("5551234");
    commands += 2;
    PollAfter(commands);
    EXPECT_EQ(device_->CallState(), TCallState::Failed);
    EXPECT_EQ(device_->LastError(), "Modem " + modem_.DeviceName() + " " + c.Error);
    EXPECT_TRUE(LineClosed());
  }
}

// One way for a voice dial to fail. Bytes is everything the modem may receive: after a refusal
// nothing more is sent, but a dial left unanswered is aborted with a carriage return and then hung
// up.
struct TVoiceFailureCase {
  const char* Name;
  const char* HandshakeReply;  // null: silence
  const char* DialReply;       // null: silence
  const char* Error;
  const char* Bytes;
};

TEST_F(ModemDeviceTest, VoiceDialFailuresRaiseNamingDeviceAndReply) {
  const TVoiceFailureCase cases[] = {
      {"silent modem", nullptr, nullptr, "did not answer ATE0V1 within 1000 ms", "ATE0V1\r"},
      {"handshake refused", "ERROR", nullptr, "answered ERROR to ATE0V1", "ATE0V1\r"},
      {"dial refused", "OK", "ERROR", "answered ERROR to ATDT5551234;", "ATE0V1\rATDT5551234;\r"},
      {"no dial tone", "OK", "NO DIALTONE", "answered NO DIALTONE to ATDT5551234;",
       "ATE0V1\rATDT5551234;\r"},
      {"busy", "OK", "BUSY", "answered BUSY to ATDT5551234;", "ATE0V1\rATDT5551234;\r"},
      {"silent dial", "OK", nullptr, "did not answer ATDT5551234; within 1000 ms",
       "ATE0V1\rATDT5551234;\r\rATH0\r"},
  };
  for (const TVoiceFailureCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new modem for each case keeps the replies and the received bytes of one case out of the
    // next. The device is given no lister, which is enough here because its device is set by name.
    TPtyModem modem;
    if (c.HandshakeReply != nullptr) modem.ReplyCode("ATE0V1", c.HandshakeReply);
    if (c.DialReply != nullptr) modem.ReplyCode("ATDT5551234;", c.DialReply);
    modem.ReplyCode("ATH0", "OK");
    TModemDevice device(timers_, nullptr, kTimeouts);
    device.SetSelectedDevice(modem.DeviceName());
    try {
      device.Dial("5551234");
      ADD_FAILURE() << "the dial went through";
    } catch (const ETelephonyError& e) {
      EXPECT_EQ(e.Message(), "Modem " + modem.DeviceName() + " " + c.Error);
      // The reason is both thrown and kept in LastError. The state goes back to Idle, unlike a
      // failed data dial, which has no caller to throw to and ends in Failed.
      EXPECT_EQ(device.LastError(), e.Message());
    }
    EXPECT_EQ(device.CallState(), TCallState::Idle);
    EXPECT_EQ(modem.OpenCount(), 1) << "the line is closed";
    EXPECT_EQ(modem.Received(), c.Bytes);
  }
}

TEST_F(ModemDeviceTest, RepliesAreBoundedInLength) {
  // Reply sends raw text, and these 300 characters have no line end, so the reader must stop by
  // itself at the limit of 256 for one line.
  modem_.Reply("ATDT5551234;", std::string(300, 'x'));
  EXPECT_THROW(device_->Dial("5551234"), ETelephonyError);
  EXPECT_NE(device_->LastError().find("longer than 256"), std::string::npos)
      << device_->LastError();
  EXPECT_TRUE(LineClosed());

  std::string chatter;
  // 800 lines of 6 bytes make 4800 bytes. No single line is too long, so only the limit of 4096
  // bytes on the whole reply can end this before the OK is reached.
  for (int i = 0; i < 800; ++i) chatter += "RING\r\n";
  modem_.Reply("ATDT12;", chatter + "OK\r\n");
  EXPECT_THROW(device_->Dial("12"), ETelephonyError);
  EXPECT_NE(device_->LastError().find("more than 4096 bytes"), std::string::npos)
      << device_->LastError();
}

// A number as the user writes it and the digits that DialString makes of it.
struct TDialTextCase {
  const char* Number;
  const char* Dialed;  // null: refused
};

// Hyphens are removed, while digits, commas, * and # pass through. Other characters are refused,
// not skipped: a carriage return or semicolon could end the dial and begin a second command. A
// number with nothing left after the hyphens go is refused too, as is one of 41 digits.
TEST(ModemDialTextTest, OnlyDialCharactersReachTheModem) {
  const TDialTextCase cases[] = {
      {"212-555-1234", "2125551234"},
      {"9,1-800-555-0100", "9,18005550100"},
      {"*67#", "*67#"},
      {"555\rATH0", nullptr},
      {"555;+++", nullptr},
      {"555 1234", nullptr},
      {"---", nullptr},
      {"", nullptr},
      {"12345678901234567890123456789012345678901", nullptr},
  };
  for (const TDialTextCase& c : cases) {
    SCOPED_TRACE(c.Number);
    if (c.Dialed == nullptr) {
      EXPECT_THROW(DialString(c.Number), ETelephonyError);
    } else {
      EXPECT_EQ(DialString(c.Number), c.Dialed);
    }
  }
}

// One command carries at most 16 tones, so 17 digits become a command of 16 and a command of 1.
// The comma that a dial string accepts is refused here, where commas separate the tones.
TEST(ModemDialTextTest, ToneCommands) {
  EXPECT_EQ(ToneCommands("6789#"), std::vector<std::string>{"AT+VTS=6,7,8,9,#"});
  EXPECT_EQ(ToneCommands("12-34*"), std::vector<std::string>{"AT+VTS=1,2,3,4,*"});
  EXPECT_EQ(ToneCommands("12345678901234567"),
            (std::vector<std::string>{"AT+VTS=1,2,3,4,5,6,7,8,9,0,1,2,3,4,5,6", "AT+VTS=7"}));
  for (const char* bad : {"", "-", "12,3", "1;ATH0", "e"}) {
    EXPECT_THROW(ToneCommands(bad), ETelephonyError) << bad;
  }
}

TEST_F(ModemDeviceTest, NoCallWithoutAModemOrWithABadNumber) {
  device_->SetSelectedDevice("No modem");
  EXPECT_THROW(device_->Dial("5551234"), ETelephonyError);
  device_->SetSelectedDevice("");
  EXPECT_THROW(device_->Dial("5551234"), ETelephonyError);
  device_->SetSelectedDevice("/nonexistent/ttyUSB9");
  try {
    device_->Dial("5551234");
    ADD_FAILURE() << "dialed on a missing device";
  } catch (const ETelephonyError& e) {
    // rfind with position 0 tests for a prefix. What follows the colon is left open.
    EXPECT_EQ(e.Message().rfind("Cannot open /nonexistent/ttyUSB9: ", 0), 0u) << e.Message();
  }
  device_->SetSelectedDevice(modem_.DeviceName());
  EXPECT_THROW(device_->Dial("555\rATH0"), ETelephonyError);
  // The number is checked before the port is opened, so not even the handshake is sent.
  EXPECT_EQ(modem_.Received(), "") << "a refused number never opens the line";
  EXPECT_EQ(device_->CallState(), TCallState::Idle);
}

TEST_F(ModemDeviceTest, TonesWithoutACallDoNothingAndRefusedTonesRaise) {
  device_->SendTones("1234#");
  EXPECT_EQ(modem_.Received(), "");
  modem_.ReplyCode("ATDT5551234;", "OK");
  modem_.ReplyCode("AT+VTS=1", "ERROR");
  device_->Dial("5551234");
  // The first request reaches the modem, which answers ERROR; the second is refused for its text.
  // Neither failure ends the call.
  EXPECT_THROW(device_->SendTones("1"), ETelephonyError);
  EXPECT_THROW(device_->SendTones("1;ATH0"), ETelephonyError);
  EXPECT_EQ(device_->CallState(), TCallState::VoiceCall) << "the call stays up";
}

// This modem has no answer to ATH0, so CancelCall waits out the reply limit. It does not throw:
// the reason goes to LastError, and the call still ends with the line closed.
TEST_F(ModemDeviceTest, HangUpThatTheModemDoesNotConfirmStillClosesTheLine) {
  TPtyModem modem;
  modem.ReplyCode("ATE0V1", "OK");
  modem.ReplyCode("ATDT5551234;", "OK");
  TModemDevice device(timers_, nullptr, kTimeouts);
  device.SetSelectedDevice(modem.DeviceName());
  device.Dial("5551234");
  device.CancelCall();
  EXPECT_EQ(device.CallState(), TCallState::Idle);
  EXPECT_EQ(device.LastError(),
            "Modem " + modem.DeviceName() + " did not answer ATH0 within 1000 ms");
  EXPECT_EQ(modem.OpenCount(), 1);
}

TEST_F(ModemDeviceTest, DestroyingTheDeviceHangsUp) {
  modem_.ReplyCode("ATDT5551234;", "OK");
  device_->Dial("5551234");
  modem_.ClearReceived();
  // Destruction during a call sends the hang-up, so the modem is not left connected.
  device_.reset();
  EXPECT_EQ(modem_.Received(), "ATH0\r");
  EXPECT_TRUE(LineClosed());
}

// SelectDevice returns the choice and leaves SelectedDevice as it was, so storing it is up to the
// caller. The dialog gets the devices joined by line feeds with the current one as its value, and
// a cancel comes back as empty text.
TEST_F(ModemDeviceTest, SelectionDialogListsTheDevicesAndChangesNothing) {
  ScriptedUi ui;
  SetUi(&ui);
  TModemDevice device(timers_, [] {
    return std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0"};
  });
  device.SetSelectedDevice("/dev/ttyS0");
  ui.AnswerText("/dev/ttyACM0");
  EXPECT_EQ(device.SelectDevice("Select a modem if you wish to dial from the computer"),
            "/dev/ttyACM0");
  EXPECT_EQ(device.SelectedDevice(), "/dev/ttyS0");
  auto calls = ui.CallsOf("ChooseFromList");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Caption, "Select a modem if you wish to dial from the computer");
  EXPECT_EQ(calls[0].Text, "/dev/ttyACM0\n/dev/ttyS0");
  EXPECT_EQ(calls[0].Value, "/dev/ttyS0");
  ui.AnswerCancel();
  EXPECT_EQ(device.SelectDevice("Select"), "");

  TModemDevice none(timers_, [] { return std::vector<std::string>(); });
  EXPECT_TRUE(none.DeviceNames().empty());
  SetUi(nullptr);
}

// A machine laid out in folders: device nodes (plain files here) and the kernel's tty
// information, as /dev and /sys/class/tty show them.
TEST(SerialDevicesTest, OffersOnlyPortsThatAreReallyThere) {
  testing_support::TempDir machine;
  const TSerialDeviceRoots roots{machine.file("dev"), machine.file("tty")};
  std::filesystem::create_directories(roots.Devices);
  auto node = [&](const std::string& Name) {
    testing_support::WriteFileBytes(roots.Devices + "/" + Name, "");
  };
  // Creates the folders on the way first, since paths such as "console/active" lie one level down.
  auto info = [&](const std::string& Path, const std::string& Text) {
    std::filesystem::create_directories(
        std::filesystem::path(roots.TtyClass + "/" + Path).parent_path());
    testing_support::WriteFileBytes(roots.TtyClass + "/" + Path, Text);
  };
  for (const char* name :
       {"ttyS0", "ttyS1", "ttyS2", "ttyS3", "ttyUSB0", "ttyACM0", "tty0", "ttyprintk", "null"}) {
    node(name);
  }
  info("ttyS0/type", "4\n");  // a 16550A, but the system console runs on it
  info("ttyS1/type", "0\n");  // a name with no UART behind it
  info("ttyS2/type", "4\n");  // a real port
  info("ttyS3/type", "0\n");
  info("console/active", "tty0 ttyS0\n");
  // Three ports remain, in sorted order. ttyS0 is the console, ttyS1 and ttyS3 have type 0, and
  // the names tty0, ttyprintk and null are not modem ports. The USB and ACM ports are offered
  // without any type information.
  EXPECT_EQ(ListSerialDevices(roots),
            (std::vector<std::string>{roots.Devices + "/ttyACM0", roots.Devices + "/ttyS2",
                                      roots.Devices + "/ttyUSB0"}));

  // A port the user may not open could not place a call. (root opens anything.)
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((roots.Devices + "/ttyUSB0").c_str(), 0), 0);
    EXPECT_EQ(ListSerialDevices(roots),
              (std::vector<std::string>{roots.Devices + "/ttyACM0", roots.Devices + "/ttyS2"}));
  }

  // A machine whose only built-in port is the console, or has none, offers nothing: the first
  // start then saves "No modem" without asking.
  std::filesystem::remove(roots.Devices + "/ttyS2");
  std::filesystem::remove(roots.Devices + "/ttyUSB0");
  std::filesystem::remove(roots.Devices + "/ttyACM0");
  EXPECT_TRUE(ListSerialDevices(roots).empty());
}

// This runs on the real machine, whose ports are unknown, so it checks only the order and the
// names. An empty list passes.
TEST(SerialDevicesTest, ListsOnlyModemCapableTerminalsInOrder) {
  std::vector<std::string> devices = ListSerialDevices();
  EXPECT_TRUE(std::is_sorted(devices.begin(), devices.end()));
  for (const std::string& device : devices) {
    EXPECT_TRUE(device.rfind("/dev/ttyUSB", 0) == 0 || device.rfind("/dev/ttyACM", 0) == 0 ||
                device.rfind("/dev/ttyS", 0) == 0)
        << device;
  }
}

// A refused speed leaves the earlier one in force. /dev/null can be opened but is not a terminal,
// so Open has to throw and leave the port closed.
TEST(SerialPortTest, RefusesAFileThatIsNoTerminalAndAnUnknownSpeed) {
  TSerialPort port;
  EXPECT_EQ(port.Baud(), 38400);
  EXPECT_THROW(port.SetBaud(12345), ESerialPortError);
  EXPECT_EQ(port.Baud(), 38400);
  EXPECT_THROW(port.Open("/dev/null"), ESerialPortError);
  EXPECT_FALSE(port.IsOpen());
}

}  // namespace
