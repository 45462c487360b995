// The main view model for files that also see Qt: Qt's keyword macro "signals" would otherwise
// rewrite a parameter name of the waiting helpers the view model includes.
#pragma once

#pragma push_macro("signals")
#undef signals
#include "core/main_view_model.h"
#pragma pop_macro("signals")
