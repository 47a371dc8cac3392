#include "robust/robust.h"
