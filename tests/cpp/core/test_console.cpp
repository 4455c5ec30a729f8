// The printing sink from several threads at once: lines stay whole, carry the
// stream's format, and a line takes that format only once no other line is
// being written (a write changes the stream's state, so reading it beside
// one would be a data race). Standard output is redirected into a buffer for
// the length of a test; these paths are not reachable from Python, whose
// threads never print through the sink at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/console.hpp"

namespace kestrune {
namespace {

// Points a standard stream at `buffer` and its precision at `precision` for a
// scope.
class Redirected {
 public:
  Redirected(std::ostream& stream, std::streambuf* buffer, std::streamsize precision)
      : stream_(stream), old_buffer_(stream.rdbuf(buffer)), old_precision_(stream.precision(precision)) {}
  ~Redirected() {
    stream_.rdbuf(old_buffer_);
    stream_.precision(old_precision_);
  }

 private:
  std::ostream& stream_;
  std::streambuf* old_buffer_;
  std::streamsize old_precision_;
};

// A buffer that holds the first text written into it until open() is called,
// so that a test can act while a line is being written.
class GateBuffer : public std::stringbuf {
 public:
  void wait_until_entered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool writing() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return entered_ && !done_;
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool first = !entered_;
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    lock.unlock();
    const std::streamsize written = std::stringbuf::xsputn(s, n);
    if (first) {
      lock.lock();
      done_ = true;
    }
    return written;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  bool done_ = false;
};

// A part of a line that notes, when it is formatted, whether the gate's first
// write was going on.
struct Probe {
  GateBuffer* gate;
  std::atomic<int>* formatted_during_write;
  std::atomic<bool>* formatted;
};

std::ostream& operator<<(std::ostream& os, const Probe& probe) {
  if (probe.gate->writing()) ++*probe.formatted_during_write;
  *probe.formatted = true;
  return os << "probe";
}

TEST(Console, ALineTakesTheStreamsFormatOnlyOnceTheLineBeforeIsWritten) {
  GateBuffer gate;
  Redirected redirected(std::cout, &gate, 6);
  std::thread first([] { print_out(Flush::no, "first"); });
  gate.wait_until_entered();  // the first line is being written, under the sink's lock

  std::atomic<int> formatted_during_write{0};
  std::atomic<bool> formatted{false};
  std::thread second([&] { print_out(Flush::no, Probe{&gate, &formatted_during_write, &formatted}, " ", 3.14159); });
  // A sink that read the stream's format beside the write would format the
  // second line now; give it the time to show it, then let the first go on.
  for (int i = 0; i < 200 && !formatted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  gate.open();
  first.join();
  second.join();
  EXPECT_EQ(formatted_during_write, 0);
  EXPECT_EQ(gate.str(), "first\nprobe 3.14159\n");
}

TEST(Console, ConcurrentLinesStayWholeAndCarryTheStreamsFormat) {
  // Two threads write through the sink while a third formats and writes lines
  // for both streams: every line arrives whole, with the precision set on its
  // stream before the threads started.
  std::stringbuf out_buffer, err_buffer;
  Redirected out(std::cout, &out_buffer, 3);
  Redirected err(std::cerr, &err_buffer, 4);
  constexpr int kLines = 300;
  const auto writer = [](int id) {
    for (int i = 0; i < kLines; ++i) print_out(i % 2 ? Flush::yes : Flush::no, "writer ", id, " value ", 3.14159);
  };
  std::thread a(writer, 1), b(writer, 2);
  std::thread c([] {
    for (int i = 0; i < kLines; ++i) print_both("formatter value ", 2.71828);
  });
  a.join();
  b.join();
  c.join();

  std::istringstream lines(out_buffer.str());
  std::string line;
  std::vector<int> counts(3, 0);
  while (std::getline(lines, line)) {
    if (line == "writer 1 value 3.14") {
      ++counts[0];
    } else if (line == "writer 2 value 3.14") {
      ++counts[1];
    } else if (line == "formatter value 2.72") {
      ++counts[2];
    } else {
      ADD_FAILURE() << "a broken line: '" << line << "'";
    }
  }
  EXPECT_EQ(counts, std::vector<int>(3, kLines));
  std::string expected_err;
  for (int i = 0; i < kLines; ++i) expected_err += "formatter value 2.718\n";
  EXPECT_EQ(err_buffer.str(), expected_err);
}

}  // namespace
}  // namespace kestrune
