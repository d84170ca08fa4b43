#pragma once

#include "low/Round.h"
#include "tst_nothing.moc"
