// The one rule that turns a caller's requested thread count into the count a
// parallel region uses. Every OpenMP region of the library sizes itself with
// it, so that Python callers can ask the module what a call will use.
#pragma once

namespace kestrune {

// 0 (or more than are available) means all available threads: the cores of
// the process's affinity mask, capped by OMP_NUM_THREADS when that is set. A
// negative request n means "all but |n|", never fewer than one.
int check_n_threads(int n_threads);

// Makes a process forked after a parallel call as able to run one as its
// parent: before every fork, the threads OpenMP keeps for the forking thread
// are ended (the parent's next region starts them again), so that the child,
// which has no thread but the forking one, starts its own. Registered once per
// process, at import; later calls do nothing.
void keep_threads_across_forks();

}  // namespace kestrune
