#include "processor/KrProc.h"
