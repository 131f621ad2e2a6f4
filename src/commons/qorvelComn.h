// The library's general helper module: one namespace of free functions
// (qorvel::commons::qorvelComn), declared across the headers below by topic.
#pragma once

#if __has_include("commons/qorvelComn_Diagnostics.h")
#include "commons/qorvelComn_Diagnostics.h"
#endif
#if __has_include("commons/qorvelComn_DebugLog.h")
#include "commons/qorvelComn_DebugLog.h"
#endif
#if __has_include("commons/qorvelComn_Dates.h")
#include "commons/qorvelComn_Dates.h"
#endif
#if __has_include("commons/qorvelComn_Strings.h")
#include "commons/qorvelComn_Strings.h"
#endif
#if __has_include("commons/qorvelComn_Values.h")
#include "commons/qorvelComn_Values.h"
#endif
#if __has_include("commons/qorvelComn_Numbers.h")
#include "commons/qorvelComn_Numbers.h"
#endif
#if __has_include("commons/qorvelComn_Files.h")
#include "commons/qorvelComn_Files.h"
#endif
#if __has_include("commons/qorvelComn_Net.h")
#include "commons/qorvelComn_Net.h"
#endif
#if __has_include("commons/qorvelComn_Reflection.h")
#include "commons/qorvelComn_Reflection.h"
#endif
