// Socket functions on loopback sockets, and the on-the-fly packet's byte
// order.
#include "chip/lib/util_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "proc_stat.h"
#include "support/waiting.h"

namespace {

// A listening TCP socket on a loopback port chosen by the system.
struct Server {
  ck_socket sock = cp_tcp_create(1);
  int port = 0;
  Server() {
    EXPECT_TRUE(cp_bind(sock, 0, "127.0.0.1"));
    EXPECT_EQ(::listen(sock->descriptor, 4), 0);
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    // The bound port is known only through getsockname; sin_port is in network byte order, so it
    // is converted before being stored.
    getsockname(sock->descriptor, reinterpret_cast<struct sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Server() { cp_close(sock); }
  // Blocks until a client connects; the result is the new descriptor, or -1 on failure.
  int accept_one() { return ::accept(sock->descriptor, nullptr, nullptr); }
};

// A connected client and the server's end of it.
struct Connection {
  // Declared before client, so the listener is constructed first and is already listening when the
  // constructor body connects; members are destroyed in reverse order, so it also outlives the
  // client.
  Server server;
  ck_socket client = cp_tcp_create(0);
  // -1 means no peer descriptor is held. Tests that close the peer themselves set it back to -1 so
  // that the destructor does not close it a second time.
  int peer = -1;
  Connection() {
    EXPECT_TRUE(cp_connect(client, "127.0.0.1", server.port));
    peer = server.accept_one();
    EXPECT_GE(peer, 0);
  }
  ~Connection() {
    cp_close(client);
    if (peer >= 0) close(peer);
  }
};

// Each block uses a fresh connection: 200 bytes and then end of stream, end of stream alone, and a
// peer that stays open but sends nothing while a receive timeout is set.
TEST(SocketTest, StreamReceiveCountsWhatArrivedBeforeTheEnd) {
  {
    Connection c;
    char out[200];
    std::memset(out, 'x', sizeof out);
    ASSERT_EQ(write(c.peer, out, sizeof out), 200);
    close(c.peer);
    c.peer = -1;
    char in[536];
    // The buffer is larger than what was sent, so 200 is expected: the bytes that arrived before
    // the close, not a failure.
    EXPECT_EQ(cp_recv(c.client, in, sizeof in), 200);
  }
  {
    Connection c;
    close(c.peer);
    c.peer = -1;
    char in[536];
    EXPECT_EQ(cp_recv(c.client, in, sizeof in), 0);
  }
  {
    Connection c;
    // With the timeout set and the peer silent, the receive below is expected to give 0 instead of
    // blocking forever.
    ASSERT_TRUE(cp_recv_timeout(c.client, 0, 20000));
    char in[536];
    EXPECT_EQ(cp_recv(c.client, in, sizeof in), 0);
  }
}

volatile sig_atomic_t g_signals = 0;
// Written as an assignment because increment on a volatile object is deprecated in C++20.
void count_signal(int) { g_signals = g_signals + 1; }

// The state letter of a thread of this process ('S' while it waits).
char thread_state(pid_t tid) { return proc_state("/proc/self/task/" + std::to_string(tid)); }

TEST(SocketTest, AnInterruptedReceiveGoesOn) {
  struct sigaction action, saved;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = count_signal;  // no SA_RESTART: the call sees EINTR
  sigaction(SIGUSR1, &action, &saved);
  g_signals = 0;
  Connection c;
  // Atomic because the reader thread writes it and the main thread polls it; 0 means the reader
  // has not started yet.
  std::atomic<pid_t> tid{0};
  int got = -1;
  char in[8];
  std::thread reader([&] {
    // The kernel thread id is what names the thread's entry under /proc/self/task.
    tid = gettid();
    got = cp_recv(c.client, in, sizeof in);
  });
  // The reader waits in the receive.
  EXPECT_TRUE(waiting::until([&] { return tid.load() != 0 && thread_state(tid.load()) == 'S'; }));
  // The signal is sent only once the reader sleeps in the receive, so it interrupts a blocked
  // call. The 8 bytes written afterwards must still reach the same cp_recv call.
  pthread_kill(reader.native_handle(), SIGUSR1);
  ASSERT_EQ(write(c.peer, "12345678", 8), 8);
  // Joined before got and in are read, so the reader's writes are complete.
  reader.join();
  sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_EQ(g_signals, 1);
  EXPECT_EQ(got, 8);
  EXPECT_EQ(std::string(in, 8), "12345678");
}

// With the default disposition SIGPIPE ends the process, so the test can only reach its check if
// cp_send reports the broken pipe as -1.
TEST(SocketTest, SendingToAClosedPeerIsAnErrorNotASignal) {
  Connection c;
  close(c.peer);
  c.peer = -1;
  // 64 KiB per call fills the socket buffers quickly, so the reset shows up within the 50 tries.
  std::string big(1 << 16, 'x');
  int result = 0;
  // The first send may still be accepted; a later one meets the reset.
  for (int i = 0; i < 50 && result >= 0; i++)
    result = cp_send(c.client, big.data(), (int)big.size());
  EXPECT_EQ(result, -1);
}

TEST(SocketTest, StreamSendsSendEverything) {
  Connection c;
  // 1 MiB is more than the socket buffers take, so a single send may write only part; the drain
  // thread reads concurrently, and cp_send must still report the whole size.
  std::string big(1 << 20, 'y');
  std::thread drain([&] {
    std::string got;
    char buffer[65536];
    ssize_t n;
    // Ends on the full count, on end of stream (0) or on a read error (-1).
    while (got.size() < big.size() && (n = read(c.peer, buffer, sizeof buffer)) > 0)
      got.append(buffer, (size_t)n);
    EXPECT_EQ(got.size(), big.size());
  });
  EXPECT_EQ(cp_send(c.client, big.data(), (int)big.size()), (int)big.size());
  drain.join();
}

TEST(SocketTest, KindsDecideWhatSendtoAndRecvfromDo) {
  ck_socket tcp = cp_tcp_create(0);
  struct sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  // On an unconnected TCP socket, cp_sendto is expected to report 0 bytes.
  EXPECT_EQ(cp_sendto(tcp, "abc", 3, reinterpret_cast<struct sockaddr*>(&to), sizeof to), 0);
  char buffer[8];
  std::memset(buffer, 'z', sizeof buffer);
  int len = sizeof to;
  EXPECT_EQ(cp_recvfrom(tcp, buffer, sizeof buffer, reinterpret_cast<struct sockaddr*>(&to), &len),
            0);
  // The 'z' bytes must all be replaced by zeros: cp_recvfrom on this kind clears the buffer and
  // gives 0.
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, '\0'));
  cp_close(tcp);
  // Closing a null socket is expected to be harmless.
  cp_close(nullptr);
}

TEST(SocketTest, ConnectChecksHostsAndPorts) {
  ck_socket sock = cp_tcp_create(0);
  // A negative port fills the address with its magnitude and connects nothing.
  EXPECT_TRUE(cp_connect(sock, "127.0.0.1", -4321));
  EXPECT_EQ(ntohs(sock->address.sin_port), 4321);
  EXPECT_EQ(sock->address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  // A host name is accepted as well as a dotted address, and localhost resolves to loopback.
  EXPECT_TRUE(cp_connect(sock, "localhost", -7));
  EXPECT_EQ(sock->address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  // INT_MIN has no positive magnitude in an int, and a magnitude of 65536 is past the largest
  // port, so both are refused.
  EXPECT_FALSE(cp_connect(sock, "127.0.0.1", INT_MIN));
  EXPECT_FALSE(cp_connect(sock, "127.0.0.1", -65536));
  EXPECT_FALSE(cp_connect(sock, nullptr, -1));
  // Names under .invalid never resolve, so the lookup fails.
  EXPECT_FALSE(cp_connect(sock, "no-such-host.invalid", -1));
  cp_close(sock);
}

TEST(SocketTest, BindTakesALocalAddressAndRefusesBadPorts) {
  ck_socket sock = cp_udp_create();
  // Ports outside 0..65535 are refused, and so is an address that does not parse. The failed calls
  // leave the socket unbound, so the last bind still succeeds.
  EXPECT_FALSE(cp_bind(sock, 65536, nullptr));
  EXPECT_FALSE(cp_bind(sock, -1, nullptr));
  EXPECT_FALSE(cp_bind(sock, 0, "not an address"));
  EXPECT_TRUE(cp_bind(sock, 0, "127.0.0.1"));
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  getsockname(sock->descriptor, reinterpret_cast<struct sockaddr*>(&a), &len);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  cp_close(sock);
}

TEST(SocketTest, SocketsAreClosedOnExec) {
  ck_socket socks[] = {cp_udp_create(), cp_tcp_create(0)};
  for (ck_socket sock : socks) {
    ASSERT_NE(sock, nullptr);
    // Each kind must carry FD_CLOEXEC, so its descriptor does not leak into a program started by
    // exec.
    EXPECT_TRUE(fcntl(sock->descriptor, F_GETFD) & FD_CLOEXEC);
    cp_close(sock);
  }
}

TEST(NetMsgTest, SixWordsTravelBigEndianAndTheBufferAsItIs) {
  Net_Msg msg;
  // Zeroing the whole struct first makes padding and the unused buffer bytes equal, so the memcmp
  // of the round trip compares only what the conversions touch.
  std::memset(&msg, 0, sizeof msg);
  msg.header = NET_HEADER;
  msg.type = 4;
  // -1 in two's complement travels as four 0xFF bytes; 0x01020304 goes out as 1 2 3 4, and 512 as
  // 0 0 2 0.
  msg.param = -1;
  msg.param2 = 0x01020304;
  msg.param3 = 512;
  msg.length = 7;
  std::strcpy(msg.buffer, "f.chip:a");
  Net_Msg wire = msg;
  otf_hton(&wire);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&wire);
  // The first word is NET_HEADER as it appears after conversion. Then come type, param, param2,
  // param3 and length, each most significant byte first.
  const unsigned char head[] = {0x8C, 0x8C, 0xC8, 0xC8, 0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF,
                                1,    2,    3,    4,    0, 0, 2, 0, 0,    0,    0,    7};
  EXPECT_EQ(std::memcmp(b, head, sizeof head), 0);
  EXPECT_STREQ(wire.buffer, "f.chip:a");
  otf_ntoh(&wire);
  // Converting back must restore every byte of the original message.
  EXPECT_EQ(std::memcmp(&wire, &msg, sizeof msg), 0);
}

}  // namespace
