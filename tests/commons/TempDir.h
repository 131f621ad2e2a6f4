// The shared temporary directory of the tests, under the name these tests use.
#pragma once

#include "support/TempDir.h"

namespace qvtest {

using TempDir = norvane::testsupport::TempDir;

}  // namespace qvtest
