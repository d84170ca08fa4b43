#pragma once

#include "high/Down.h"
