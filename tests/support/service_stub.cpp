/*
 * Implements ServiceStub on cpp-httplib. The constructor builds an HTTP or HTTPS server and routes
 * every path to answer(). It binds the server, runs its listening loop on thread_, and hands the
 * stub out only once that loop runs. answer() copies each request into a Request, chooses the on()
 * reply, else the handler, else 404, and records the request. It then delays or holds as the reply
 * asks before sending, trickling, streaming or dropping. mutex_ guards the tables, the records and
 * the released_/stopping_ flags; changed_ is notified on every new record, on release() and on
 * destruction, which wakes every wait.
 */
#include "service_stub.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "test_certificate.h"

namespace stub {

namespace {

std::string lower(std::string text) {
  // The cast to unsigned char keeps a negative char from reaching tolower, where it would be
  // undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The server's side of the connection the request came on: the socket
// whose own port is localPort and whose peer's port is remotePort.
int findConnection(int localPort, int remotePort) {
  // Scans every open descriptor of the process. A request from client port 51234 to stub port
  // 40000 matches the socket whose own port is 40000 and whose peer's port is 51234; the listening
  // socket shares port 40000 but has no peer, so getpeername fails and it is skipped.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    // Entries such as "." parse to 0 and fall under the skip of descriptors 0 to 2.
    int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    sockaddr_in self{}, peer{};
    socklen_t length = sizeof self;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0) continue;
    if (self.sin_family != AF_INET || ntohs(self.sin_port) != localPort) continue;
    length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    if (ntohs(peer.sin_port) == remotePort) {
      found = fd;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Headers cpp-httplib adds to a request for its handlers.
bool pseudoHeader(const std::string& name) {
  // Lower-cased so any spelling of these names is kept out of the recorded headers.
  std::string n = lower(name);
  return n == "remote_addr" || n == "remote_port" || n == "local_addr" || n == "local_port";
}

}  // namespace

std::string Request::header(const std::string& name) const {
  // A linear scan in received order, so a repeated name answers its first value.
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return "";
}

std::vector<std::string> Request::headerNames() const {
  std::vector<std::string> names;
  // Repeated names stay repeated.
  for (const auto& entry : headers) names.push_back(lower(entry.first));
  std::sort(names.begin(), names.end());
  return names;
}

struct ServiceStub::Server {
  std::unique_ptr<httplib::Server> http;
};

ServiceStub::ServiceStub(const TestCertificate* cert, int wantedPort)
    : server_(std::make_unique<Server>()) {
  // A dropped connection must not end the test program when written to.
  signal(SIGPIPE, SIG_IGN);
  if (cert) {
    https_ = true;
    server_->http = std::make_unique<httplib::SSLServer>(cert->certificate(), cert->key());
  } else {
    server_->http = std::make_unique<httplib::Server>();
  }
  httplib::Server& http = *server_->http;
  // When the library reports the server invalid, the constructor returns with port_ still 0, so
  // listening() is false and no thread is started.
  if (!http.is_valid()) return;
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    answer(&request, &response);
  };
  // Only these four methods are routed; the pattern matches every path.
  http.Post(".*", handler);
  http.Get(".*", handler);
  http.Put(".*", handler);
  http.Delete(".*", handler);
  // A port asked for is this server's alone: without SO_REUSEPORT (which
  // the library sets by default) a second server would share it silently.
  if (wantedPort > 0) {
    // These options replace the library's defaults, so only SO_REUSEADDR is set.
    http.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
  }
  // bind_to_port answers a bool and bind_to_any_port answers the port, negative on failure; a
  // wanted port 8080 that is taken gives 0.
  int port = wantedPort > 0 ? (http.bind_to_port("127.0.0.1", wantedPort) ? wantedPort : 0)
                            : http.bind_to_any_port("127.0.0.1");
  if (port <= 0) return;
  port_ = port;
  // The thread holds http by reference; the destructor joins it before server_ goes.
  thread_ = std::thread([&http] { http.listen_after_bind(); });
  // A stop() that comes before the listening loop has started is lost (the
  // loop then waits in accept for ever): a stub is only handed out once its
  // loop runs. The library tells that through is_running() alone.
  waiting::until([&http] { return http.is_running(); });
}

ServiceStub::~ServiceStub() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both flags are set under the lock so every wait in answer() and in the content providers
    // ends.
    stopping_ = true;
    released_ = true;
  }
  changed_.notify_all();
  // stop() comes before join() so the listening loop returns and the join can finish.
  if (server_->http) server_->http->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ServiceStub::baseUrl() const {
  return std::string(https_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void ServiceStub::on(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_[path] = std::move(reply);
}

void ServiceStub::handle(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[path] = std::move(handler);
}

void ServiceStub::clear(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_.erase(path);
}

std::vector<Request> ServiceStub::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t ServiceStub::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

bool ServiceStub::waitForRequests(std::size_t count, double timeoutSeconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // A count already reached, zero included, returns true at once.
  return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                           [&] { return requests_.size() >= count; });
}

void ServiceStub::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

void ServiceStub::answer(const void* requestPointer, void* responsePointer) {
  const auto& request = *static_cast<const httplib::Request*>(requestPointer);
  auto& response = *static_cast<httplib::Response*>(responsePointer);

  Request record;
  record.method = request.method;
  record.path = request.path;
  record.target = request.target;
  // A target "/a?x=1" gives query "x=1"; "/a" and "/a?" both leave it empty.
  std::size_t question = request.target.find('?');
  if (question != std::string::npos) record.query = request.target.substr(question + 1);
  for (const auto& [name, value] : request.headers) {
    if (!pseudoHeader(name)) record.headers.emplace_back(name, value);
  }
  record.body = request.body;

  Reply reply;
  Handler handler;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Looked up by the path without its query.
    auto it = replies_.find(request.path);
    if (it != replies_.end()) {
      reply = it->second;
    } else if (auto h = handlers_.find(request.path); h != handlers_.end()) {
      handler = h->second;
    } else {
      reply.status = 404;
    }
  }
  // Called outside the lock, so a handler may call on(), clear() or requests() without
  // deadlocking.
  if (handler) reply = handler(record);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Recorded before any wait, so waitForRequests() sees a request that is still held.
    requests_.push_back(record);
  }
  changed_.notify_all();

  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A delay ends early only on stopping_, not on release().
    if (reply.delaySeconds > 0) {
      changed_.wait_for(lock, std::chrono::duration<double>(reply.delaySeconds),
                        [this] { return stopping_; });
    }
    // released_ is never reset, so after release() every later hold passes at once.
    if (reply.hold) changed_.wait(lock, [this] { return released_ || stopping_; });
  }

  if (reply.drop) {
    int fd = findConnection(request.local_port, request.remote_port);
    // Shutting down the server's own end closes the connection with no reply sent.
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    return;
  }

  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (reply.endless) {
    response.set_chunked_content_provider("application/octet-stream",
                                          [this](size_t, httplib::DataSink& sink) {
                                            // A single 64 KiB block is shared by every call and
                                            // every request.
                                            static const std::string block(64 * 1024, 'x');
                                            {
                                              std::lock_guard<std::mutex> lock(mutex_);
                                              // Returning false ends the stream; a failed write
                                              // ends it too.
                                              if (stopping_) return false;
                                            }
                                            return sink.write(block.data(), block.size());
                                          });
  } else if (reply.trickleSeconds > 0) {
    // The body is copied into the provider because reply is gone once answer() returns.
    std::string body = reply.body;
    double interval = reply.trickleSeconds;
    response.set_content_provider(
        body.size(), "application/octet-stream",
        [this, body, interval](size_t offset, size_t, httplib::DataSink& sink) {
          {
            std::unique_lock<std::mutex> lock(mutex_);
            // wait_for answers true when stopping_ became true, which ends the body early.
            if (changed_.wait_for(lock, std::chrono::duration<double>(interval),
                                  [this] { return stopping_; })) {
              return false;
            }
          }
          // Writes only the byte at offset, so the library calls again for the next. A body "abc"
          // with trickleSeconds 0.5 takes three calls, about 1.5 s in all.
          return sink.write(body.data() + offset, 1);
        });
  } else {
    response.body = reply.body;
  }
}

}  // namespace stub
