#include "smoothing/smoothing.h"
