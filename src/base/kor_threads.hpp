// kor_threads: how many threads the parallel loops use.
//
// By default the team follows the load of the machine. A thread that the
// system deschedules holds every barrier of a loop until it runs again, so
// on cores that other work keeps busy a team of every core waits far longer
// than it computes (a CG iteration passes several barriers). The team is the
// number of processors the other work leaves idle, never fewer than one: read
// from the tasks running at start, then from the processors' busy time every
// quarter second where a solver iteration or a time step asks. A user's
// OMP_NUM_THREADS rules when set, and so does a count the program sets itself
// (omp_set_num_threads), which ends the following. Only the speed depends on
// the team: every loop gives the same bits on any count. The module's state
// is its own and is touched by the calling thread only, outside parallel
// loops.
#pragma once

namespace kor {

// Starts following the load unless OMP_NUM_THREADS is set: sets the team for
// the processors idle now.
void threads_start_policy();

// Sets the team again for the load of the last quarter second, when the
// policy follows the load and that long has passed; otherwise does nothing.
// Cheap enough for every solver iteration. Call outside parallel loops and
// where no per-thread scratch sized for the present team is held.
void threads_follow_load();

// The program's wait policy for the team's idle threads, where the user set
// neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT: a short spin, then sleep. The
// runtime takes it only as it is loaded, so this starts the program again
// (argv as main received it) with it set; call first in main, before any
// file or thread is opened. Returns where the user's settings rule or the
// program cannot start again.
void threads_default_wait_policy(char** argv);

// Whether the team follows the load.
bool threads_follow_active();

// The team for a machine of cpus processors of which others_busy are kept
// busy by other work (in processors, fractions allowed): the idle ones
// rounded, at least 1, at most cpus.
int threads_for_load(int cpus, double others_busy);

} // namespace kor
