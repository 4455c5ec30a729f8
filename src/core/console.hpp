// The one sink of the library's own printed lines: progress and debug output.
// A line is formatted as the stream itself would format it (its locale,
// precision and flags), then written in one piece under one lock, so that
// lines of concurrent work never mix, and a line meant for both streams has
// its two copies together. The stream's format is read under that lock too:
// every write changes it (an insertion resets the width), so reading it
// beside a write of another thread would be a data race. Which stream, and
// whether it is flushed at the line's end (std::endl) or not ("\n"), is the
// caller's choice.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

namespace kestrune {

enum class Flush : bool { no, yes };

namespace console_detail {

std::ostream& out();
std::ostream& err();

// Gives `text` the format of `like` (the stream's locale, flags, precision,
// fill), read under the sink's lock, and no tie, so that formatting into the
// buffer flushes no stream.
void copy_format(std::ostringstream& text, const std::ostream& like);
// Writes the finished text under the sink's lock.
void write(std::ostream& os, const std::string& text, Flush flush);
// Both texts, standard output's first, each stream flushed.
void write_both(const std::string& out_text, const std::string& err_text);

template <class... Parts>
std::string line(const std::ostream& like, const Parts&... parts) {
  std::ostringstream text;
  copy_format(text, like);
  // The parts are formatted outside the lock: only the buffer is touched.
  (text << ... << parts) << '\n';
  return text.str();
}

}  // namespace console_detail

// Makes every fork of the process wait for the line being written and hold
// the sink's lock across the fork, so that a child starts with it free.
// Registered once per process, at import; later calls do nothing. The lock's
// holders wait for nothing but the stream, so a fork cannot deadlock on it.
void keep_console_across_forks();

// One line on standard output: the parts as `<<` writes them, then its end.
template <class... Parts>
void print_out(Flush flush, const Parts&... parts) {
  console_detail::write(console_detail::out(), console_detail::line(console_detail::out(), parts...), flush);
}

// One line on standard error.
template <class... Parts>
void print_err(Flush flush, const Parts&... parts) {
  console_detail::write(console_detail::err(), console_detail::line(console_detail::err(), parts...), flush);
}

// The same line on standard output and then on standard error, each flushed
// at its end, so that a reader of either sees it at once.
template <class... Parts>
void print_both(const Parts&... parts) {
  console_detail::write_both(console_detail::line(console_detail::out(), parts...),
                             console_detail::line(console_detail::err(), parts...));
}

}  // namespace kestrune
