// The library's general helper module: one namespace of free functions
// (qorvel::commons::qorvelComn), declared across the headers below by topic.
#pragma once

#include "commons/qorvelComn_Dates.h"
#include "commons/qorvelComn_DebugLog.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Files.h"
#include "commons/qorvelComn_Net.h"
#include "commons/qorvelComn_Numbers.h"
#include "commons/qorvelComn_Reflection.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"
