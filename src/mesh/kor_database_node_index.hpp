// kor_database_node_index: the node row of an external node id through an
// index of the node table, for the loops that look up many ids (coupling
// loads, contact facet nodes) where a scan of all nodes per id would cost.
//
// The index gives exactly the row database_find_node gives: the first row of
// each id. It describes the node table of the moment it was built; a lookup
// that finds the table changed since (another node count, or a row whose id
// is no longer the one indexed) answers by the scan instead, so a stale index
// is only slower, never wrong about a row it returns. Without an index every
// lookup scans.
//
// Building and dropping run on the control thread; lookups only read and may
// run from the parallel contact loops while the node table is not written.
#pragma once

namespace kor {

// Builds the index of the current node table (replacing any earlier one);
// false, with no index, when its storage cannot be had. An empty node table
// gives no index and true.
bool database_index_nodes();
// Drops the index and frees its storage.
void database_clear_node_index();
// The row database_find_node(node_id) gives.
int database_find_node_indexed(int node_id);

} // namespace kor
