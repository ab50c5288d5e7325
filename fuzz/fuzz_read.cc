// Opens any input as a database and, when it opens, dumps it whole: every
// structure the reader knows is reached by some input.
#include <cstddef>
#include <cstdint>

#include "text/text.h"
#include "wdb/wdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wdb::File f;
  if (wdb::Read(wdb::Bytes(data, size), &f)) return 0;
  text::NullSink sink;
  (void)f.Dump(sink);
  return 0;
}
