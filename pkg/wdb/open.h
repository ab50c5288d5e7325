// The open: the stages of Read run in order, by the usual rules or the
// general ones. Private to the reader and its tests.
#pragma once

#include "wdb/changes/changes.h"

namespace wdb {

// arenaTable is the file offset of the arena table of a header l has read.
uint64_t arenaTable(const ContainerLayout& l, const Header& h);
// readGeneral opens d by the general rules alone, as Read does for a file
// the usual reading refuses; Read is the entry point, this is for tests.
Error readGeneral(Bytes d, File* out, const ReadOptions& opt = {});

}  // namespace wdb
