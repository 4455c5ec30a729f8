// The debug console of the random search and the local fits: each line goes
// to standard output and then, the same text, to standard error, each stream
// flushed at the line's end, so that a reader of either sees it at once.
#pragma once

#include <iostream>
#include <ostream>

namespace kestrune {

// write(os) puts one line's text, without its end, on os.
template <class Write>
void write_both(Write&& write) {
  write(std::cout);
  std::cout << std::endl;
  write(std::cerr);
  std::cerr << std::endl;
}

}  // namespace kestrune
