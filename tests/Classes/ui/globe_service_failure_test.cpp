// The globe on the instrument screen against a service that fails it: an
// unknown host, a refused connection, a reply that is not a snippet and a
// service that never answers each tell the player, with the "Network
// Error" alert, once per visit to the globe, and the name reads that the
// service is unreachable.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/EAGLView.h"
#include "Classes/waiting_support.h"
#include "platform/Reachability.h"
#include "support/reserved_port.h"
#include "vxu/VXHttp.h"
#include "vxu/ui/vxu_ui_test_support.h"
#include "vxu/vx_service_support.h"

namespace {

class GlobeServiceFailure : public FrameworkUiTest {
 protected:
  void SetUp() override {
    FrameworkUiTest::SetUp();
    limits_ = VXHttpLimits();
    // Every snippet download asks whether the host is known first.
    previous_ = platform::Reachability::setOverride([this](const std::string&) {
      checks_++;
      return hostKnown_.load();
    });
  }
  void TearDown() override {
    platform::Reachability::setOverride(previous_);
    VXHttpSetLimits(limits_);
    FrameworkUiTest::TearDown();
  }

  // Draws frames, each download ended on the globe's thread before the
  // next, until done; false when a download did not end, or done did not
  // come, within the wait's limit (a real failure: the failed downloads
  // come 2 s of the globe's time apart, 60 frames, and each ends within
  // the short stall time-out of the client).
  static bool drawUntil(EAGLView& view, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + waiting::kBound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      view.drawView();
      if (!waiting::until([&] { return !view.flameGlobe().downloadingInProgress(); })) {
        return false;
      }
    }
    return true;
  }

  // One visit: enters the globe, waits for the alert, lets two more
  // downloads fail without a second alert, answers it and leaves.
  void visit(EAGLView& view, const std::string& what) {
    SCOPED_TRACE(what);
    view.transitionToEarth();
    // The light map's request on the shared thread asks too: done first, so
    // that the questions counted below are the snippet downloads'.
    ASSERT_TRUE(waiting::sharedThreadDrained());
    ASSERT_TRUE(drawUntil(view, [&] { return !ui().alerts().empty(); }));
    ASSERT_EQ(ui().alerts().size(), 1u);
    EXPECT_EQ(ui().alerts()[0].title, "Network Error");
    EXPECT_EQ(ui().alerts()[0].message,
              "Unable to connect to the Fluvane Globe. Please check your network settings.");
    EXPECT_EQ(ui().alerts()[0].buttons, std::vector<std::string>{"Ok"});
    const int before = checks_;
    ASSERT_TRUE(drawUntil(view, [&] { return checks_ >= before + 2; }));
    EXPECT_EQ(ui().alerts().size(), 1u) << "once per visit";
    EXPECT_EQ(view.snippetViewController().nameButton().currentTitle(),
              FlameGlobe::kUnreachableName);
    EXPECT_TRUE(ui().answer(0));
    view.transitionFromEarth();
  }

  platform::HttpLimits limits_;
  platform::Reachability::Override previous_;
  std::atomic<int> checks_{0};
  std::atomic<bool> hostKnown_{true};
};

}  // namespace

TEST_F(GlobeServiceFailure, EachFailureIsToldOncePerVisit) {
  stub::Reply notASnippet = stub::Reply::text("<html><body>Sign in to the network</body></html>");
  stub::Reply silent;
  silent.hold = true;
  struct Case {
    const char* what;
    bool hostKnown;
    bool refused;                       // the service's port refuses connections
    std::optional<stub::Reply> answer;  // the service's answer to a snippet request
  };
  const Case cases[] = {
      {"an unknown host", false, false, std::nullopt},
      {"a refused connection", true, true, std::nullopt},
      {"a reply that is not a snippet", true, false, notASnippet},
      {"a service that never answers", true, false, silent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hostKnown_ = c.hostKnown;
    // The production stall time-out is 30 s; the test's own is short.
    platform::HttpLimits limits = limits_;
    limits.stallTimeout = 0.3;
    VXHttpSetLimits(limits);
    ConfiguredService service;
    if (c.answer) service.stub.on("/fluvane/getsnippet/", *c.answer);
    const ReservedPort refusing;  // bound, never listening: refused
    const std::string refusingUrl = "http://127.0.0.1:" + std::to_string(refusing.port());
    std::optional<ScopedEnv> refusedUrl;
    if (c.refused) refusedUrl.emplace("FLUVANE_SERVICE_URL", refusingUrl.c_str());
    auto view = std::make_shared<EAGLView>();
    window().addSubview(view);
    visit(*view, "first visit");
    if (HasFatalFailure()) return;
    if (c.answer) {
      // The requests reached the service: the alert came from its answer,
      // or from the time-out of one that never came.
      bool asked = false;
      for (const stub::Request& r : service.stub.requests()) {
        asked = asked || r.path == "/fluvane/getsnippet/";
      }
      EXPECT_TRUE(asked);
    }
    visit(*view, "second visit");
    if (HasFatalFailure()) return;
    view->removeFromSuperview();
    view.reset();
    service.stub.release();
    settle();
  }
}
