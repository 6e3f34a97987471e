#include "QXINIFile.h"
// (implementation in progress)
