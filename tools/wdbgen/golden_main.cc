// wdbgen-golden writes the writer-made databases of the golden tests, the
// demo and three of the fuzzing seeds among them; tests/golden holds them
// with the dump each gives.
//
//   wdbgen-golden tests/golden/writer
//
// The databases are checked in: they are the inputs the dumps were taken
// from, so they are remade only when a new one is added.
#include <cstdio>
#include <string>

#include "wdbgen/designs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wdbgen-golden DIR\n");
    return 2;
  }
  namespace d = wdbgen::designs;
  const std::string dir = std::string(argv[1]) + "/";
  auto save = [&](const char* name, const wdbgen::Plan& s) { return d::Save("wdbgen-golden", dir + name, s); };
  // Four were made before the writer put records in time order, and keep
  // their records in the order of their writes: the dumps list the records
  // of each page.
  auto asWritten = [](wdbgen::Plan s) {
    s.recordOrder = wdbgen::RecordOrder::AsWritten;
    return s;
  };
  const bool ok = save("vhdl-shapes.wdb", asWritten(d::VhdlShapes())) &&
                  save("verilog-values.wdb", asWritten(d::VerilogValues())) &&
                  save("vhdl-bad-literal.wdb", d::VhdlBadLiteral()) && save("verilog-bad-bit.wdb", d::VerilogBadBit()) &&
                  save("vhdl-empty-record.wdb", d::VhdlEmptyRecord()) &&
                  save("verilog-nested-reals.wdb", d::VerilogNestedReals()) &&
                  save("demo.wdb", asWritten(d::Demo())) && save("verilog-shapes.wdb", asWritten(d::VerilogShapes())) &&
                  save("many-pages.wdb", d::ManyPages()) && save("chunked.wdb", d::Chunked());
  return ok ? 0 : 1;
}
