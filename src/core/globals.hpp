// pi, computed once at load as acos(-1).
//
// The library's other process-wide objects live beside their only users,
// each where a reader looks for it: the kernel-table mutex in
// kernel_table.cpp, the mutexes around calls into Python with the callback
// bridge in python/ (the core never calls Python). A std::mutex and an empty
// std::shared_ptr are constant-initialised, so each exists, unlocked or
// empty, before any code of the library runs, whichever file defines it: no
// order between files exists to keep at load. At unload only the callback
// mutex's holder has work to do (it drops the mutex it was given at import);
// the kernel tables, made on first use, are destroyed before it.
#pragma once

namespace kestrune {

extern const double PI;

}  // namespace kestrune
