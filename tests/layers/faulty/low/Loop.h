#pragma once

#include "low/Round.h"
