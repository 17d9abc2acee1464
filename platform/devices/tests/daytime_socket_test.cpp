/*
 * Runs a TDaytimeSocket against a DaytimeServer on loopback. A socket takes its port from the
 * server when it is built and its host from Connect, then ReadOnce returns what arrives within a
 * byte limit and a time limit.
 */
#include "platform/devices/daytime_socket.h"

#include <gtest/gtest.h>

#include "platform/devices/testing/daytime_server.h"

using testing_support::DaytimeServer;

TEST(DaytimeSocket, ReadsWhatTheServerSends) {
  const std::string reply = "\n53907 06-06-21 19:05:33 50 0 0 812.3 UTC(NIST) * \n";
  DaytimeServer server(reply);
  TDaytimeSocket socket(server.port());
  socket.Connect("127.0.0.1", 1000);
  EXPECT_TRUE(socket.Connected());
  EXPECT_EQ(socket.ReadOnce(4096, 1000), reply);
  socket.Close();
  EXPECT_FALSE(socket.Connected());
  EXPECT_EQ(server.connections(), 1);
}

TEST(DaytimeSocket, ReadIsBoundedByTheBufferSize) {
  DaytimeServer server(std::string(100, 'x'));
  TDaytimeSocket socket(server.port());
  socket.Connect("127.0.0.1", 1000);
  // The server has 100 bytes to send, but the first argument caps the result at 10.
  EXPECT_EQ(socket.ReadOnce(10, 1000), std::string(10, 'x'));
}

TEST(DaytimeSocket, PeerClosingWithoutDataGivesEmptyText) {
  DaytimeServer server("");
  TDaytimeSocket socket(server.port());
  socket.Connect("127.0.0.1", 1000);
  // A peer that closes without sending is a normal end of data, so the result is empty text and
  // not an exception.
  EXPECT_EQ(socket.ReadOnce(4096, 1000), "");
}

TEST(DaytimeSocket, Failures) {
  DaytimeServer silent("", /*hold=*/true);
  TDaytimeSocket socket(silent.port());
  socket.Connect("127.0.0.1", 1000);
  // The held connection stays silent, so the 20 ms limit runs out.
  EXPECT_THROW(socket.ReadOnce(4096, 20), ESocketError);
  EXPECT_FALSE(socket.Connected()) << "a failed read closes the socket";
  EXPECT_THROW(socket.ReadOnce(4096, 20), ESocketError) << "reading without a connection";

  // Nothing listens on this loopback address at the server's port.
  try {
    socket.Connect("127.0.0.2", 1000);
    FAIL() << "connected to a dead address";
  } catch (const ESocketError& e) {
    EXPECT_NE(std::string(e.Message()).find("127.0.0.2:"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(socket.Connected());
}
