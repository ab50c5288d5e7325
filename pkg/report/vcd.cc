// The VCD export: every logged object as $var lines under $scope lines of
// its hierarchy, then its changes merged in time order.
#include "report/report.h"

namespace report {

wdb::Error Vcd(const wdb::File&, text::Sink&, const VcdOptions&, VcdResult*) {
  return wdb::Errorf("the VCD export is not built yet");
}

}  // namespace report
