// wdbgen-demo will write the demo database; until then it writes nothing.
#include "wdbgen/wdbgen.h"

int main() { return 0; }
