// The sink's streams and its lock (console.hpp).
#include "core/console.hpp"

#include <pthread.h>

#include <iostream>
#include <mutex>

namespace kestrune {

namespace console_detail {

namespace {

// The static is built on the first call, so a line printed while another file's globals are being
// initialised already finds the mutex. It is not recursive: code holding it must not print through
// the sink.
std::mutex& console_mutex() {
  static std::mutex mutex;
  return mutex;
}

void lock_for_fork() { console_mutex().lock(); }
void unlock_after_fork() { console_mutex().unlock(); }

}  // namespace

std::ostream& out() { return std::cout; }
std::ostream& err() { return std::cerr; }

void copy_format(std::ostringstream& text, const std::ostream& like) {
  {
    const std::lock_guard<std::mutex> lock(console_mutex());
    text.copyfmt(like);
  }
  // copyfmt copies the tie too, and std::cerr is tied to std::cout, so without this line
  // formatting for standard error would flush standard output outside the lock.
  text.tie(nullptr);
}

void write(std::ostream& os, const std::string& text, Flush flush) {
  const std::lock_guard<std::mutex> lock(console_mutex());
  os << text;
  if (flush == Flush::yes) os.flush();
}

void write_both(const std::string& out_text, const std::string& err_text) {
  const std::lock_guard<std::mutex> lock(console_mutex());
  std::cout << out_text << std::flush;
  std::cerr << err_text << std::flush;
}

}  // namespace console_detail

void keep_console_across_forks() {
  static std::once_flag once;
  // pthread_atfork adds its handlers again on each call, and a second prepare handler would lock
  // the held mutex and hang the fork.
  std::call_once(once,
                 [] { pthread_atfork(&console_detail::lock_for_fork, &console_detail::unlock_after_fork,
                                     &console_detail::unlock_after_fork); });
}

}  // namespace kestrune
