// Object format helpers that are not inline.
#include "mmObject.h"
