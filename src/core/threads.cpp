#include "core/threads.hpp"

#include <algorithm>
#include <thread>

namespace kestrune {

int check_n_threads(int n_threads) {
  const int hardware = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  if (n_threads == 0 || n_threads > hardware) return hardware;
  if (n_threads > 0) return n_threads;
  return std::max(1, hardware + n_threads);
}

}  // namespace kestrune
