#pragma once

// The stream helpers under the name tst_poscontroller.cpp includes them by.
#include "tests/shared/ServerSide.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"
