// The two orders a database's records are built in for the tables that run
// on both paths of the merged walk: in time order, as the simulator writes
// them, which the walk streams; and latest first, which sends it object by
// object.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "wdbgen/wdbgen.h"

namespace wdbgen {

inline void PrintTo(RecordOrder o, std::ostream* os) {
  *os << (o == RecordOrder::ByTime ? "InTimeOrder" : o == RecordOrder::LatestFirst ? "LatestFirst" : "AsWritten");
}

}  // namespace wdbgen

namespace orders {

inline auto Both() { return testing::Values(wdbgen::RecordOrder::ByTime, wdbgen::RecordOrder::LatestFirst); }

inline std::string Name(const testing::TestParamInfo<wdbgen::RecordOrder>& i) {
  return testing::PrintToString(i.param);
}

}  // namespace orders
