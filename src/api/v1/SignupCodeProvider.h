#pragma once

#include "commandline/SignupCodeProvider.h"

namespace norvane::api::v1 {

// Supplies the e-mailed authentication code during a sign-up; implemented by the host.
using SignupCodeProvider = norvane::commandline::SignupCodeProvider;

}  // namespace norvane::api::v1
