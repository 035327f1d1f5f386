#pragma once
// runShell, runCommand and shellQuote live in support/process.h; this header
// stays for the tests that include it by this name.

#include "support/process.h"
