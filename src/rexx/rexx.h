// The interpreter's SAA interface, with every part the package uses enabled.
#pragma once

#ifndef INCL_REXXSAA
#define INCL_REXXSAA
#endif
#include <rexxsaa.h>
