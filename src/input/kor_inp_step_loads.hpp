// kor_inp_step_loads: the loads of a deck of several *STEP blocks, read as
// one merged step.
//
// The format changes a load in a later step (OP=MOD, also its default): a
// *CLOAD item of a later block on a node and component that an earlier
// block loaded replaces what that block put there, and a *DLOAD item of a
// later block replaces an earlier block's load of the same label (P, GRAV)
// on the same element. Items of one block add. A *BOUNDARY item needs
// nothing here: the later value of an equation is the one held.
#pragma once

#include <vector>

namespace kor {

// After the sets are merged and the node and element ids indexed. block_of
// gives each load row's *STEP block (for cload and dload rows, from 1; the
// number of *STEP lines above the row's line). Each earlier row the later
// blocks replace on all of its target leaves the table; a set row they
// replace on part of its set is kept as one row per node (element) that
// stays. A row whose target, component or label does not resolve is left
// as it is, for the checks that name it. cload_origin and dload_origin
// receive, for every row of the new table (from 1), its row before (from
// 1); each is empty when its table is unchanged. The storage for the work
// missing: 9000 "failed to allocate step load workspace".
void inp_merge_step_loads(const std::vector<int>& cload_block, const std::vector<int>& dload_block,
                          std::vector<int>& cload_origin, std::vector<int>& dload_origin,
                          int& ierr);

} // namespace kor
