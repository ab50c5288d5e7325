// wdbgen-seeds writes the writer-made part of the fuzzing seeds.
//
//   wdbgen-seeds fuzz/corpus/read
#include <cstdio>
#include <string>

#include "wdbgen/designs.h"

int main(int argc, char** argv) {
  // Exactly one argument, the output directory, is accepted; a wrong count exits with 2, distinct
  // from the 1 of a failed save.
  if (argc != 2) {
    std::fprintf(stderr, "usage: wdbgen-seeds DIR\n");
    return 2;
  }
  namespace d = wdbgen::designs;
  const std::string dir = std::string(argv[1]) + "/";
  auto save = [&](const char* name, const wdbgen::Plan& s) { return d::Save("wdbgen-seeds", dir + name, s); };
  // The && chain stops at the first failed save, so the seeds after it are not written.
  const bool ok = save("verilog-shapes.wdb", d::VerilogShapes()) && save("many-pages.wdb", d::ManyPages()) &&
                  save("chunked.wdb", d::Chunked()) && save("second-layout.wdb", d::SecondLayout()) &&
                  save("capture.wdb", d::Capture()) && save("dbg005.wdb", d::Dbg005()) &&
                  save("dbg004.wdb", d::Dbg004());
  return ok ? 0 : 1;
}
