// The driver's work across threads, in one process, so that ThreadSanitizer
// sees every side of it: a host's audio device that calls back from a
// thread of its own, in the callback mode and with --blocking (where the
// machine computes on the driver's thread and hands its buffers over), and
// a quit signal that comes while a run goes on.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chip/chip.h"

namespace {

// A log sink the engine's threads share: the text, and a wait for a piece
// of it.
class SharedSink {
 public:
  SharedSink() {
    instance_ = this;
    static const EM_Sink sink{&SharedSink::vlogf, [] {}};
    EM_set_sink(&sink);
  }
  ~SharedSink() {
    EM_set_sink(nullptr);
    instance_ = nullptr;
  }

  // Waits until text was printed; false after the deadline (a fault).
  bool wait_for(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return text_.find(text) != std::string::npos; });
  }

  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  static void vlogf(c_constr format, va_list args) {
    char piece[1024];
    std::vsnprintf(piece, sizeof piece, format, args);
    std::lock_guard<std::mutex> lock(instance_->mutex_);
    instance_->text_ += piece;
    instance_->changed_.notify_all();
  }

  static SharedSink* instance_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

SharedSink* SharedSink::instance_ = nullptr;

// An audio device whose thread calls the callback as fast as it returns,
// with silent input, and keeps every frame it was given to play.
class ThreadDevice : public Chip_Audio_Device {
 public:
  ThreadDevice() { chip_set_audio_device(this); }
  ~ThreadDevice() override {
    stop();
    chip_set_audio_device(nullptr);
  }

  bool init(double, unsigned long frames, unsigned long channels) override {
    frames_ = frames;
    channels_ = channels;
    return true;
  }

  bool start(Callback cb, void* user) override {
    running_ = true;
    thread_ = std::thread([this, cb, user] {
      std::vector<float> buffer(frames_ * channels_);
      while (running_) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        cb(buffer.data(), frames_, user);
        std::lock_guard<std::mutex> lock(mutex_);
        played_.insert(played_.end(), buffer.begin(), buffer.end());
      }
    });
    return true;
  }

  void stop() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  std::vector<float> played() {
    std::lock_guard<std::mutex> lock(mutex_);
    return played_;
  }

 private:
  unsigned long frames_ = 0;
  unsigned long channels_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<float> played_;
};

// The bound of a run that never ends (a fault): after a minute the process
// ends with a note, since nothing else could end the run inside it.
class Deadline {
 public:
  explicit Deadline(const char* what)
      : thread_([this, what] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
            std::fprintf(stderr, "%s: the run did not end within a minute\n", what);
            std::_Exit(1);
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

std::string script(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

// A run with real-time audio ends with its last shred in both modes, and
// the device played what the shred sent to dac: 0.5 on both channels for
// the run's 2,000 frames, which end inside a buffer, and nothing else but
// silence around them (with --blocking also between buffers, where the
// device came for one before the machine had it ready).
TEST(DriverThreads, ADeviceThreadPlaysARunToItsEnd) {
  const std::string path =
      script("device_steps.chip", "Step s => dac; 0.5 => s.next; 2000::samp => now;\n");
  for (const char* mode : {"--callback", "--blocking"}) {
    SCOPED_TRACE(mode);
    SharedSink sink;
    ThreadDevice device;
    const char* argv[] = {"chip", mode, "--bufsize256", path.c_str()};
    {
      Deadline deadline(mode);
      EXPECT_EQ(chip_main(4, argv), 0) << sink.text();
    }
    const std::vector<float> played = device.played();
    size_t steps = 0;
    for (size_t i = 0; i + 1 < played.size(); i += 2) {
      ASSERT_TRUE(played[i] == 0.0f || played[i] == 0.5f) << "frame " << i / 2 << ": "
                                                          << played[i];
      ASSERT_EQ(played[i], played[i + 1]) << "frame " << i / 2;
      if (played[i] == 0.5f) steps++;
    }
    EXPECT_EQ(steps, 2000u);
  }
}

// A quit signal while a run goes on (its shred has printed, and waits for
// ever): the run ends with 2 after "[chip]: cleaning up...", in the callback
// mode, with --blocking and with --silent.
TEST(DriverThreads, AQuitSignalEndsARunWithTwo) {
  const std::string path =
      script("device_endless.chip",
             "SinOsc s => dac;\n<<< \"running\" >>>;\nwhile (true) 1::second => now;\n");
  for (const char* mode : {"--callback", "--blocking", "--silent"}) {
    SCOPED_TRACE(mode);
    SharedSink sink;
    ThreadDevice device;
    bool ran = false;
    std::thread signaller([&sink, &ran] {
      // The signal is for the process, not this thread, which ends at once
      // (a sanitizer that defers handlers to a later point of the thread
      // would never run it here).
      sigset_t quit;
      sigemptyset(&quit);
      sigaddset(&quit, SIGTERM);
      pthread_sigmask(SIG_BLOCK, &quit, nullptr);
      ran = sink.wait_for("\"running\" : (string)\n");
      kill(getpid(), SIGTERM);
    });
    const char* argv[] = {"chip", mode, path.c_str()};
    int status = -1;
    {
      Deadline deadline(mode);
      status = chip_main(3, argv);
    }
    signaller.join();
    EXPECT_TRUE(ran) << sink.text();
    EXPECT_EQ(status, 2) << sink.text();
    EXPECT_NE(sink.text().find("[chip]: cleaning up...\n"), std::string::npos) << sink.text();
  }
  // After a quit signal the driver leaves its handlers in place (a second
  // signal ends a process that is shutting down); this one goes on.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
}

}  // namespace
