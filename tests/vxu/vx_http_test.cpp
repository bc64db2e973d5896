// Request signing, escaping and the dictionary upload, the service base
// from the configuration, and the upload helper's hooks and abort.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Digest.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "support/waiting.h"
#include "vx_log_capture.h"
#include "vx_service_support.h"
#include "vxu/VXHttp.h"
#include "vxu/VXSecrets.h"

using platform::Paths;
using platform::RunLoop;
using platform::sha1Hex;

namespace {

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(VXHttpSigning, TheSignedBodyOfADictionary) {
  const std::string secret = "s3cr3t";
  struct Case {
    VXDictionary dictionary;
    std::string device, body, signed_;
  };
  const Case cases[] = {
      {{{"b", "2"}, {"a", "1"}}, "X", "device=X&a=1&b=2&d=", "Xs3cr3t12"},
      // Upper case sorts first.
      {{{"a", "lower"}, {"B", "upper"}}, "X", "device=X&B=upper&a=lower&d=", "Xs3cr3tupperlower"},
      {{}, "X", "device=X&d=", "Xs3cr3t"},
      // Escaped in the body, signed as they are.
      {{{"name", "a+b=c&d"}, {"k y", "\xc3\xa9"}},
       "dev/1",
       "device=dev%2F1&k%20y=%C3%A9&name=a%2Bb%3Dc%26d&d=",
       "dev/1s3cr3t\xc3\xa9"
       "a+b=c&d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vexelRequestForDevice(c.dictionary, c.device, secret), c.body + sha1Hex(c.signed_));
  }
  VXDictionary two{{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(vexelHashForSharedSecret(two, secret), sha1Hex("s3cr3t12"));
  EXPECT_EQ(vexelRequestWithHash(two, "abc"), "a=1&b=2&d=abc");
  EXPECT_EQ(VXFormField("a b", "x&y=z"), "a%20b=x%26y%3Dz");
  EXPECT_EQ(base64encode("fo"), "Zm8=");
  EXPECT_EQ(base64decode("Zm9vYmE="), std::optional<std::string>("fooba"));
}

TEST(VXServiceBase, FromTheEnvironmentElseTheHomeFileElseNone) {
  std::string conf = Paths::join(Paths::home(), "service.conf");
  Paths::mkdirs(Paths::home());
  {
    ScopedEnv env("FLUVANE_SERVICE_URL", "https://service.example/base//");
    EXPECT_EQ(VXServiceBase(), std::optional<std::string>("https://service.example/base"));
    EXPECT_EQ(VXServiceUrl("/fluvane/motd/"),
              std::optional<std::string>("https://service.example/base/fluvane/motd/"));
  }
  ScopedEnv unset("FLUVANE_SERVICE_URL", nullptr);
  ASSERT_TRUE(Paths::writeAtomic(conf, "  http://127.0.0.1:9  \nsecond line\n"));
  EXPECT_EQ(VXServiceBase(), std::optional<std::string>("http://127.0.0.1:9"));
  ASSERT_TRUE(Paths::writeAtomic(conf, "ftp://127.0.0.1/\n"));
  EXPECT_FALSE(VXServiceBase());
  Paths::remove(conf);
  EXPECT_FALSE(VXServiceBase());
  std::vector<std::string> lines = printed_lines([] { EXPECT_FALSE(VXServiceUrl("/x/")); });
  EXPECT_EQ(lines, std::vector<std::string>{"no web service configured"});
  EXPECT_FALSE(isVexelReachable());
}

// The service's address as a player may write it. One that the HTTP
// library would refuse at every request (a space in the host, an unclosed
// IPv6 bracket, a character no host has, no host at all, a bad port) counts
// as none: the terminal is told once, in one line that quotes the address
// as it was written (spaces around it included, control characters, a
// backslash and a quote escaped) and says why, and every call fails at once
// without a request or a name lookup. So does one with a query or a
// fragment, after which the calls' paths would be lost. Addresses the
// library takes are kept (the trailing "/" dropped).
TEST(VXServiceBase, AMalformedAddressCountsAsNoneAndIsSaidOnce) {
  struct Case {
    std::string address;
    std::string said;  // the quote and the reason ("": taken)
  };
  const Case cases[] = {
      {"ftp://example.org/fluvane", "'ftp://example.org/fluvane' is not an http or https address"},
      {"localhost:8080", "'localhost:8080' is not an http or https address"},
      {"http:// bad host/",
       "'http:// bad host/' is malformed: ' ' at byte 8 is not allowed in the host"},
      {"  http://bad host  ",
       "'  http://bad host  ' is malformed: ' ' at byte 13 is not allowed in the host"},
      {"https://[::1", "'https://[::1' is malformed: '[' at byte 9 is not closed"},
      {"https://[::1/fluvane", "'https://[::1/fluvane' is malformed: '[' at byte 9 is not closed"},
      {"http://bad host.example",
       "'http://bad host.example' is malformed: ' ' at byte 11 is not allowed in the host"},
      {"http://tab\thost:80",
       "'http://tab\\thost:80' is malformed: '\\t' at byte 11 is not allowed in the host"},
      {"http://ser\nvice.example",
       "'http://ser\\nvice.example' is malformed: '\\n' at byte 11 is not allowed in the host"},
      {"http://del\x7f.example",
       "'http://del\\x7f.example' is malformed: '\\x7f' at byte 11 is not allowed in the host"},
      {"http://it's a\\host",
       "'http://it\\'s a\\\\host' is malformed: '\\'' at byte 10 is not allowed in the host"},
      {"http://exa*mple.org",
       "'http://exa*mple.org' is malformed: '*' at byte 11 is not allowed in the host"},
      {"http://a!b.example",
       "'http://a!b.example' is malformed: '!' at byte 9 is not allowed in the host"},
      {"http://a|b.example",
       "'http://a|b.example' is malformed: '|' at byte 9 is not allowed in the host"},
      {"http://a..b.example",
       "'http://a..b.example' is malformed: the host has an empty label before '.' at byte 10"},
      {"http://.a.example",
       "'http://.a.example' is malformed: the host has an empty label before '.' at byte 8"},
      {"http://b\xfc" "cher.example",  // Latin-1, not UTF-8
       "'http://b\\xfccher.example' is malformed: the host is not UTF-8 at byte 9"},
      {"http:///fluvane", "'http:///fluvane' is malformed: no host"},
      {"http://:8080", "'http://:8080' is malformed: an empty host"},
      {"http://user@/base", "'http://user@/base' is malformed: an empty host"},
      {"http://::1:8080", "'http://::1:8080' is malformed: an empty host"},
      {"http://[]", "'http://[]' is malformed: the host in brackets is not an IPv6 address"},
      {"http://[::g]", "'http://[::g]' is malformed: the host in brackets is not an IPv6 address"},
      {"http://[v1.x]",
       "'http://[v1.x]' is malformed: the host in brackets is not an IPv6 address"},
      {"http://[::1]8080",
       "'http://[::1]8080' is malformed: '8' at byte 13 is not allowed after the host"},
      {"http://[::1]]",
       "'http://[::1]]' is malformed: ']' at byte 13 is not allowed after the host"},
      {"http://[fe80::1%]", "'http://[fe80::1%]' is malformed: the host's zone is empty"},
      {"http://[fe80::1%25abcdefghijklmnop]",  // no interface has 16 bytes
       "'http://[fe80::1%25abcdefghijklmnop]' is malformed: the host's zone is longer than 15 "
       "bytes"},
      {"http://[fe80::1%25e*0]",
       "'http://[fe80::1%25e*0]' is malformed: '*' at byte 20 is not allowed in the zone"},
      {"http://port.example:", "'http://port.example:' is malformed: an empty port"},
      {"http://port.example:0", "'http://port.example:0' is malformed: the port is not 1 to 65535"},
      {"http://port.example:65536",
       "'http://port.example:65536' is malformed: the port is not 1 to 65535"},
      {"http://port.example:8o80",
       "'http://port.example:8o80' is malformed: 'o' at byte 22 is not allowed in the port"},
      {"http://port.example:-1",
       "'http://port.example:-1' is malformed: '-' at byte 21 is not allowed in the port"},
      {"http://port.example:80:80",
       "'http://port.example:80:80' is malformed: ':' at byte 23 is not allowed in the port"},
      {"http://[::1]:", "'http://[::1]:' is malformed: an empty port"},
      {"http://[::1]:99999", "'http://[::1]:99999' is malformed: the port is not 1 to 65535"},
      {"http://a@b@c.example",
       "'http://a@b@c.example' is malformed: '@' at byte 9 is not allowed in the user part"},
      {"http://us%zzer@host.example",
       "'http://us%zzer@host.example' is malformed: '%' at byte 10 does not begin a %XX escape"},
      {"http://path.example/a b",
       "'http://path.example/a b' is malformed: ' ' at byte 22 is not allowed in the path"},
      {"http://path.example/a\x01" "b",
       "'http://path.example/a\\x01b' is malformed: '\\x01' at byte 22 is not allowed in the path"},
      {"http://b\xc3\xbc" "cher.example/a b",  // bytes, not characters, are counted
       "'http://b\xc3\xbc" "cher.example/a b' is malformed: ' ' at byte 25 is not allowed in the "
       "path"},
      {"http://127.0.0.1:18080/?x=1",
       "'http://127.0.0.1:18080/?x=1' has a query at byte 24, which is not allowed"},
      {"http://127.0.0.1:18080/#frag",
       "'http://127.0.0.1:18080/#frag' has a fragment at byte 24, which is not allowed"},
      {"http://query.example?x=1",
       "'http://query.example?x=1' has a query at byte 21, which is not allowed"},
      {"\thttp://query.example/?x=1 ",
       "'\\thttp://query.example/?x=1 ' has a query at byte 23, which is not allowed"},
      {"https://fragment.example#",
       "'https://fragment.example#' has a fragment at byte 25, which is not allowed"},
      {"http://path.example/base/?",
       "'http://path.example/base/?' has a query at byte 26, which is not allowed"},
      {"http://", "'http://' is malformed: no host"},
      {"https:///", "'https:///' is malformed: no host"},
      {"http://127.0.0.1:8080", ""},
      {"http://10.1.2.3", ""},
      {"https://service.example.org/base/", ""},
      {"HTTPS://Service.Example.ORG:443/a/b", ""},
      {"http://localhost:1", ""},
      {"http://[::1]:8080/", ""},
      {"https://[2001:db8::1]", ""},
      {"http://[::ffff:127.0.0.1]:65535/x", ""},
      {"http://[fe80::1%25eth0]:80", ""},
      {"http://user:p%40ss@host.example:8000/p", ""},
      {"http://my_host.local.", ""},
      {"http://b\xc3\xbc" "cher.example/", ""},
      {"http://host.example:080/p;v=1/~x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    ScopedEnv env("FLUVANE_SERVICE_URL", c.address.c_str());
    std::string base = c.address;
    while (base.back() == '/') base.pop_back();
    std::optional<std::string> url;
    std::vector<std::string> lines = printed_lines([&] { url = VXServiceUrl("/fluvane/motd/"); });
    if (c.said.empty()) {
      EXPECT_EQ(url, std::optional<std::string>(base + "/fluvane/motd/"));
      EXPECT_TRUE(lines.empty());
      continue;
    }
    EXPECT_FALSE(url);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "FLUVANE_SERVICE_URL: " + c.said + "; no web service is used",
                         "no web service configured"}));
    // Said once; no call asks the service, nor the name system of its host.
    lines = printed_lines([] {
      EXPECT_FALSE(VXServiceUrl("/fluvane/motd/"));
      EXPECT_FALSE(isVexelReachable());
    });
    EXPECT_EQ(lines, std::vector<std::string>{"no web service configured"});
  }
  // A line of service.conf may hold any byte: a NUL is no part of an IPv6
  // address (though the text before it is one) nor of a user part. The
  // line is quoted as it is, a carriage return before its end included.
  ScopedEnv unset("FLUVANE_SERVICE_URL", nullptr);
  const std::string conf = Paths::join(Paths::home(), "service.conf");
  Paths::mkdirs(Paths::home());
  const Case lines[] = {
      {std::string("http://[::1\0x]:80\n", 18),
       "'http://[::1\\x00x]:80' is malformed: '\\x00' at byte 12 is not allowed in the host"},
      {std::string("http://us\0er@host.example\n", 26),
       "'http://us\\x00er@host.example' is malformed: '\\x00' at byte 10 is not allowed in the "
       "user part"},
      {" http://bad host \r\n",
       "' http://bad host \\r' is malformed: ' ' at byte 12 is not allowed in the host"},
  };
  for (const Case& line : lines) {
    SCOPED_TRACE(line.said);
    ASSERT_TRUE(Paths::writeAtomic(conf, line.address));
    const std::vector<std::string> said = printed_lines([] { EXPECT_FALSE(VXServiceBase()); });
    EXPECT_EQ(said, std::vector<std::string>{conf + ": " + line.said + "; no web service is used"});
  }
  Paths::remove(conf);
}

TEST(VXHttpPostDictionary, PostsTheSignedFormAndAnswersA200sText) {
  ConfiguredService service;
  service.stub.on("/fluvane/stats/", stub::Reply::text("4711"));
  VXDictionary stats{{"app_launches", "3"}, {"model", "iPhone1,2"}, {"note", "a&b"}};
  std::optional<std::string> answer;
  std::vector<std::string> lines = printed_lines(
      [&] { answer = VXHttpPostDictionary(*VXServiceUrl("/fluvane/stats/"), stats); });
  EXPECT_EQ(answer, std::optional<std::string>("4711"));
  ASSERT_EQ(service.stub.requestCount(), 1u);
  EXPECT_EQ(service.stub.requests()[0].body,
            "device=dev-1&app_launches=3&model=iPhone1%2C2&note=a%26b&d=" +
                sha1Hex(std::string("dev-1") + SHA_HASH_SECRET + "3" + "iPhone1,2" + "a&b"));
  EXPECT_TRUE(contains(lines, "Uploading dictionary"));
  // The body goes to the log (a quiet console leaves it out), not straight
  // to the terminal.
  EXPECT_TRUE(contains(lines, "body data: " + service.stub.requests()[0].body));
  EXPECT_TRUE(contains(lines, "Done uploading dictionary to " + service.stub.baseUrl() +
                                  "/fluvane/stats/, http code: 200"));
  for (const std::string& line : lines) EXPECT_EQ(line.find(SHA_HASH_SECRET), std::string::npos);

  service.stub.on("/fluvane/stats/", stub::Reply::text("no", 500));
  EXPECT_FALSE(VXHttpPostDictionary(*VXServiceUrl("/fluvane/stats/"), stats));
}

TEST(VXHttpPostDictionary, InTheBackgroundToTheProductPath) {
  ConfiguredService service;
  service.stub.on("/fluvane/features/", stub::Reply::text("ok"));
  uploadToRelativeUrlInBackground({{"k", "v"}}, "features");
  ASSERT_TRUE(service.stub.waitForRequests(1));
  EXPECT_EQ(service.stub.requests()[0].path, "/fluvane/features/");
}

struct Progress : VXHttpProgressListener {
  std::vector<float> values;
  void currentHttpProgress(float progress) override { values.push_back(progress); }
};

TEST(VXHttpPostHelper, HooksOnTheMainLoopAndTheAnswerSaved) {
  ConfiguredService service;
  service.stub.on("/fluvane/uploadsnippet/", stub::Reply::text("saved 12"));
  VXHttpPostHelper helper;
  Progress progress;
  helper.setHttpProgressListener(&progress);
  helper.uploadData();  // nothing to do: neither URL nor data
  EXPECT_EQ(service.stub.requestCount(), 0u);
  helper.setPostURL(*VXServiceUrl("/fluvane/uploadsnippet/"));
  helper.setPostData("snippet=abc");
  std::async(std::launch::async, [&] { helper.uploadData(); }).get();
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(progress.values, (std::vector<float>{0.0f, 1.0f}));
  EXPECT_TRUE(helper.wasSuccessful());
  EXPECT_EQ(helper.getServerAnswer(), std::optional<std::string>("saved 12"));
  EXPECT_TRUE(helper.saveDownloadedDataToFile("answer.txt"));
  EXPECT_EQ(Paths::readFile(Paths::join(Paths::documents(), "answer.txt")), "saved 12");
  EXPECT_FALSE(helper.saveDownloadedDataToFile("../escape.txt"));
  EXPECT_FALSE(Paths::exists(Paths::join(Paths::home(), "escape.txt")));
}

TEST(VXHttpPostHelper, AnAbortSkipsTheFinishHook) {
  ConfiguredService service;
  stub::Reply silent;
  silent.hold = true;
  service.stub.on("/fluvane/uploadsnippet/", silent);
  VXHttpPostHelper helper;
  Progress progress;
  helper.setHttpProgressListener(&progress);
  helper.setPostURL(*VXServiceUrl("/fluvane/uploadsnippet/"));
  helper.setPostData("snippet=abc");
  std::vector<std::string> lines = printed_lines([&] {
    auto upload = std::async(std::launch::async, [&] { helper.uploadData(); });
    ASSERT_TRUE(service.stub.waitForRequests(1));
    helper.abort();
    upload.get();
    RunLoop::main().runUntilIdle();
  });
  // Told in the log, which a player's quiet console keeps off the terminal.
  EXPECT_TRUE(contains(lines, "aborting VXHttpPost"));
  EXPECT_EQ(progress.values, std::vector<float>{0.0f});
  EXPECT_FALSE(helper.wasSuccessful());
  EXPECT_FALSE(helper.getServerAnswer());
  service.stub.release();
}

// What a helper's end and its hooks on the main loop saw, kept outside the
// helper, which the test ends.
struct HookWatch {
  std::atomic<int> finishHooks{0};
  std::atomic<bool> ending{false}, hookReturned{false}, endedAfterHook{false};
};

class WatchedHelper : public VXHttpPostHelper {
 public:
  explicit WatchedHelper(HookWatch& watch) : watch_(watch) {}
  ~WatchedHelper() override {
    watch_.ending = true;
    endMainLoopCalls();
    watch_.endedAfterHook = watch_.hookReturned.load();
  }

 protected:
  // Holds the main loop here until the helper's end has begun on its thread.
  void uploadFinished() override {
    watch_.finishHooks++;
    EXPECT_TRUE(waiting::until([&] { return watch_.ending.load(); }));
    VXHttpPostHelper::uploadFinished();
    watch_.hookReturned = true;
  }

 private:
  HookWatch& watch_;
};

// The recordings' upload thread makes a helper, uploads and ends it while
// the main loop may be running its finish hook, or not yet have run it.
TEST(VXHttpPostHelper, EndedOnItsThreadItWaitsForARunningHookAndDropsQueuedOnes) {
  ConfiguredService service;
  service.stub.on("/fluvane/uploadsnippet/", stub::Reply::text("ok"));
  const std::string url = *VXServiceUrl("/fluvane/uploadsnippet/");
  Progress progress;

  HookWatch running;
  std::thread uploader([&] {
    WatchedHelper helper(running);
    helper.setHttpProgressListener(&progress);
    helper.setPostURL(url);
    helper.setPostData("snippet=abc");
    helper.uploadData();
    ASSERT_TRUE(waiting::until([&] { return running.finishHooks.load() == 1; }));
  });
  ASSERT_TRUE(waiting::until([&] {
    RunLoop::main().runUntilIdle();
    return running.finishHooks.load() == 1;
  }));
  uploader.join();
  EXPECT_TRUE(running.endedAfterHook);
  EXPECT_EQ(progress.values, (std::vector<float>{0.0f, 1.0f}));

  HookWatch queued;
  progress.values.clear();
  std::thread([&] {
    WatchedHelper helper(queued);
    helper.setHttpProgressListener(&progress);
    helper.setPostURL(url);
    helper.setPostData("snippet=abc");
    helper.uploadData();
  }).join();
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(queued.finishHooks, 0);
  EXPECT_TRUE(progress.values.empty());
}

}  // namespace
