#include "wdbgen/wdbgen.h"
