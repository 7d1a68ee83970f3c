// SmallInteger primitives 1 to 18 and 55 to 58.
#pragma once

void registerArithmeticPrimitives();
