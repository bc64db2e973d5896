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
// as none: the terminal is told once, in the line every malformed address
// gets, and every call fails at once without a request or a name lookup.
// So does one with a query or a fragment, after which the calls' paths
// would be lost. Addresses the library takes are kept (the trailing "/"
// dropped); a refused one is quoted as it was written.
TEST(VXServiceBase, AMalformedAddressCountsAsNoneAndIsSaidOnce) {
  struct Case {
    std::string address;
    bool usable;
  };
  const Case cases[] = {
      {"http:// bad host/", false},
      {"https://[::1", false},
      {"https://[::1/fluvane", false},
      {"http://bad host.example", false},
      {"http://tab\thost:80", false},
      {"http://exa*mple.org", false},
      {"http://a!b.example", false},
      {"http://a|b.example", false},
      {"http://a..b.example", false},
      {"http://.a.example", false},
      {"http://b\xfc" "cher.example", false},  // Latin-1, not UTF-8
      {"http:///fluvane", false},
      {"http://:8080", false},
      {"http://user@/base", false},
      {"http://::1:8080", false},
      {"http://[]", false},
      {"http://[::g]", false},
      {"http://[v1.x]", false},
      {"http://[::1]8080", false},
      {"http://[::1]]", false},
      {"http://[fe80::1%]", false},
      {"http://[fe80::1%25abcdefghijklmnop]", false},  // no interface has 16 bytes
      {"http://port.example:", false},
      {"http://port.example:0", false},
      {"http://port.example:65536", false},
      {"http://port.example:8o80", false},
      {"http://port.example:-1", false},
      {"http://port.example:80:80", false},
      {"http://[::1]:", false},
      {"http://[::1]:99999", false},
      {"http://a@b@c.example", false},
      {"http://us%zzer@host.example", false},
      {"http://path.example/a b", false},
      {"http://path.example/a\x01" "b", false},
      {"http://127.0.0.1:18080/?x=1", false},
      {"http://127.0.0.1:18080/#frag", false},
      {"http://query.example?x=1", false},
      {"https://fragment.example#", false},
      {"http://path.example/base/?", false},
      {"http://", false},
      {"https:///", false},
      {"http://127.0.0.1:8080", true},
      {"http://10.1.2.3", true},
      {"https://service.example.org/base/", true},
      {"HTTPS://Service.Example.ORG:443/a/b", true},
      {"http://localhost:1", true},
      {"http://[::1]:8080/", true},
      {"https://[2001:db8::1]", true},
      {"http://[::ffff:127.0.0.1]:65535/x", true},
      {"http://[fe80::1%25eth0]:80", true},
      {"http://user:p%40ss@host.example:8000/p", true},
      {"http://my_host.local.", true},
      {"http://b\xc3\xbc" "cher.example/", true},
      {"http://host.example:080/p;v=1/~x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    ScopedEnv env("FLUVANE_SERVICE_URL", c.address.c_str());
    std::string base = c.address;
    while (base.back() == '/') base.pop_back();
    std::optional<std::string> url;
    std::vector<std::string> lines = printed_lines([&] { url = VXServiceUrl("/fluvane/motd/"); });
    if (c.usable) {
      EXPECT_EQ(url, std::optional<std::string>(base + "/fluvane/motd/"));
      EXPECT_TRUE(lines.empty());
      continue;
    }
    EXPECT_FALSE(url);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "FLUVANE_SERVICE_URL: '" + c.address +
                             "' is not an http or https address; no web service is used",
                         "no web service configured"}));
    // Said once; no call asks the service, nor the name system of its host.
    lines = printed_lines([] {
      EXPECT_FALSE(VXServiceUrl("/fluvane/motd/"));
      EXPECT_FALSE(isVexelReachable());
    });
    EXPECT_EQ(lines, std::vector<std::string>{"no web service configured"});
  }
  // A line of service.conf may hold any byte: a NUL is no part of an IPv6
  // address (though the text before it is one) nor of a user part.
  ScopedEnv unset("FLUVANE_SERVICE_URL", nullptr);
  const std::string conf = Paths::join(Paths::home(), "service.conf");
  Paths::mkdirs(Paths::home());
  for (const std::string& line : {std::string("http://[::1\0x]:80\n", 18),
                                 std::string("http://us\0er@host.example\n", 26)}) {
    ASSERT_TRUE(Paths::writeAtomic(conf, line));
    EXPECT_FALSE(VXServiceBase()) << line.size();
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
