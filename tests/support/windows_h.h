// <windows.h> as the tests include it: without the rarely used parts and the min/max macros, and
// without the macros that would rename the platform layer's DeleteFile and ReplaceFile.
#pragma once

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef DeleteFile
#undef ReplaceFile
