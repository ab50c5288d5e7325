#include "wdb/internal.h"
