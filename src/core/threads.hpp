// The one rule that turns a caller's requested thread count into the count a
// parallel region uses. Every OpenMP region of the library sizes itself with
// it, so that Python callers can ask the module what a call will use.
#pragma once

namespace kestrune {

// 0 means all available threads: the cores of the process's affinity mask,
// capped by OMP_NUM_THREADS when that is set. A negative request n means "all
// available but |n|", never fewer than one. A positive request is used as it
// stands up to the machine's hardware thread count, whatever the mask and the
// variable say: a count the caller chose gives the same results (where they
// depend on it) in any container.
int check_n_threads(int n_threads);

// Makes a process forked after a parallel call as able to run one as its
// parent: before every fork, the threads OpenMP keeps for the forking thread
// are ended (the parent's next region starts them again), so that the child,
// which has no thread but the forking one, starts its own. Registered once per
// process, at import; later calls do nothing.
void keep_threads_across_forks();

}  // namespace kestrune
