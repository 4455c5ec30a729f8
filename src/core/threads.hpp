// The one rule that turns a caller's requested thread count into the count a
// parallel region uses. Every OpenMP region of the library sizes itself with
// it, so that Python callers can ask the module what a call will use.
#pragma once

namespace kestrune {

// 0 (or more than are available) means all available threads: the cores of
// the process's affinity mask, capped by OMP_NUM_THREADS when that is set. A
// negative request n means "all but |n|", never fewer than one.
int check_n_threads(int n_threads);

}  // namespace kestrune
