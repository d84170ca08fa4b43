#pragma once

#include "low/Loop.h"
